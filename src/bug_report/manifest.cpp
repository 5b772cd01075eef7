/*
 * Builds the bug-report manifest as a JSON tree from snapshots the caller has already collected,
 * and turns JSON into text or a file. `build_bug_report_manifest` fills one section after another
 * through the helpers above it, which write absent optionals as null. It reads no files itself,
 * and facts about the process come through `ManifestEnvironment`. Writing is a separate step:
 * `write_pretty_json_file` serialises with `pretty_json_text` and hands the text to
 * `write_file_atomically`.
 */
#include "bug_report/manifest.h"

#include "base/atomic_file.h"
#include "base/env.h"

namespace vellorand::bug_report {

using json::Json;

namespace {

// A record written in declaration order becomes a sorted map.
Json sorted(const json::OrderedJson& record) {
  return Json(record);
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return json::value_or_null(value);
}

// An empty list gives [] and not null, because the result starts as an array. The order of the
// items is kept.
Json inventory_json(const std::vector<BundleInventoryItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(Json{{"path", item.path}, {"sizeBytes", item.size_bytes}});
  return out;
}

// Tells only whether an API key is present and how it is stored; the snapshot has no field for the
// key itself, and the report must stay without it.
Json backend_json(const BackendSnapshot& b) {
  Json out = Json::object();
  out["baseUrl"] = b.base_url;
  out["version"] = b.version;
  out["deviceId"] = or_null(b.device_id);
  out["devicePlatform"] = or_null(b.device_platform);
  out["deviceLabel"] = or_null(b.device_label);
  out["apiKeyPresent"] = b.api_key_present;
  out["apiKeyStorageMode"] = b.api_key_storage_mode;
  return out;
}

Json settings_json(const AppSettingsSnapshot& s) {
  Json out = Json::object();
  // Each settings group has its own writer that yields an ordered record; `sorted` brings its keys
  // into the order used by the rest of the manifest.
  out["history"] = sorted(settings::to_json(s.history));
  out["sync"] = sorted(settings::to_json(s.sync));
  out["advanced"] = sorted(settings::to_json(s.advanced));
  out["recording"] = sorted(settings::to_json(s.recording));
  out["startup"] = sorted(settings::to_json(s.startup));
  out["updateChannel"] = s.update_channel;
  out["syncLastPullAt"] = or_null(s.sync_last_pull_at);
  return out;
}

Json diagnostics_json(const ManifestInput& input) {
  const auto& t = input.triggers;
  Json triggers = Json::object();
  triggers["speechmikeProfileMap"] = Json(t.speechmike_profile_map);
  triggers["doubleTapProfileMap"] = Json(t.double_tap_profile_map);
  triggers["keyboardHotkeys"] = Json(t.keyboard_hotkeys);
  triggers["voiceProfileId"] = or_null(t.voice_profile_id);
  triggers["dualProfileId"] = or_null(t.dual_profile_id);
  triggers["textActionProfileId"] = or_null(t.text_action_profile_id);

  const auto& a = input.audio_input;
  Json audio = Json::object();
  audio["selectedDevice"] = or_null(a.selected_device);
  audio["availableDevices"] = Json(a.available_devices);
  // Derived from the list alone: a selected device with an empty list still gives false.
  audio["hasAnyInputDevice"] = !a.available_devices.empty();

  Json runtime = Json::object();
  runtime["speechmikeConnected"] = input.runtime.speechmike_connected;
  runtime["recordingState"] = input.runtime.recording_state;

  return Json{{"triggerMappings", triggers}, {"audioInput", audio}, {"runtime", runtime}};
}

// The first variable that is set (even empty), else its fallback, else null.
Json first_set(const ManifestEnvironment& environment, const char* name, const char* fallback) {
  // A variable set to an empty text ends the search: if COMPUTERNAME is empty, the result is ""
  // and HOSTNAME is not asked.
  if (auto value = environment.lookup(name)) return *value;
  if (fallback != nullptr) {
    if (auto value = environment.lookup(fallback)) return *value;
  }
  return nullptr;
}

}  // namespace

// The three audio flags come from the snapshot but the path comes from the row, so `audioPath` can
// be filled although `audioIncluded` is false.
Json to_json(const TranscriptionSelectionSnapshot& s) {
  const history::HistoryRecord& r = s.row;
  Json out = Json::object();
  out["id"] = r.id;
  out["includeAudio"] = s.include_audio;
  out["audioAvailable"] = s.audio_available;
  out["audioIncluded"] = s.audio_included;
  out["timestamp"] = r.timestamp;
  // The history list's own writer turns a number that is not finite into null.
  const json::OrderedJson listed = history::to_json(r);
  // These are single values, not records; `sorted` serves here only to convert from the ordered
  // JSON type to the plain one.
  out["durationSeconds"] = sorted(listed["duration_seconds"]);
  out["transcriptionLatencySeconds"] = sorted(listed["transcription_latency_seconds"]);
  out["profileId"] = or_null(r.profile_id);
  out["transcribedText"] = or_null(r.transcribed_text);
  out["expectedTranscription"] = or_null(r.expected_transcription);
  out["primarySttText"] = or_null(r.primary_stt_text);
  out["secondarySttText"] = or_null(r.secondary_stt_text);
  out["sttModelUsed"] = or_null(r.stt_model_used);
  out["windowsUsername"] = or_null(r.windows_username);
  out["syncId"] = or_null(r.sync_id);
  out["syncStatus"] = or_null(r.sync_status);
  out["syncExpiresAt"] = or_null(r.sync_expires_at);
  out["syncSourceDeviceId"] = or_null(r.sync_source_device_id);
  out["syncHasAudio"] = or_null(r.sync_has_audio);
  out["transcriptionStatus"] = r.transcription_status;
  out["transcriptionError"] = or_null(r.transcription_error);
  // A path of nothing but white space counts as none. The presence test comes first, since an
  // empty optional must not be dereferenced.
  const bool has_path = r.audio_path && !env::is_blank(*r.audio_path);
  out["audioPath"] = has_path ? Json(*r.audio_path) : Json(nullptr);
  return out;
}

// Keeps the order of the snapshots. The array goes to two places in the bundle, so a key changed
// in `to_json` changes in both.
Json selection_list_json(const std::vector<TranscriptionSelectionSnapshot>& snapshots) {
  Json out = Json::array();
  for (const auto& s : snapshots) out.push_back(to_json(s));
  return out;
}

// `input.attachments` must be complete before this runs, as it is copied in as it stands and not
// compared with the disk. Both functions in `environment` must be set, because calling an empty
// `std::function` throws.
Json build_bug_report_manifest(const ManifestInput& input, const ManifestEnvironment& environment) {
  Json manifest = Json::object();
  manifest["schemaVersion"] = kSchemaVersion;
  manifest["reportId"] = input.report_id;
  manifest["createdAtUtc"] = input.created_at_utc;
  manifest["locale"] = input.locale;
  manifest["summary"] = Json{{"title", input.title}, {"description", input.description}};

  Json app = Json::object();
  app["runtimeIdentity"] = sorted(settings::to_json(input.identity));
  app["isPackaged"] = environment.is_packaged();
  app["sessionId"] = input.session_id;
  manifest["app"] = app;

  Json system = Json::object();
  // Platform and architecture are fixed texts, not detected at run time.
  system["platform"] = "windows";
  system["arch"] = "x86_64";
  system["hostname"] = first_set(environment, "COMPUTERNAME", "HOSTNAME");
  system["username"] = first_set(environment, "USERNAME", "USER");
  system["osDisplay"] = first_set(environment, "OS", nullptr);
  manifest["system"] = system;

  manifest["runtimeStoragePaths"] = sorted(runtime_paths::to_json(input.paths));
  manifest["backend"] = backend_json(input.backend);
  manifest["settingsSnapshot"] = settings_json(input.settings);
  manifest["diagnostics"] = diagnostics_json(input);
  manifest["selectedTranscriptions"] = selection_list_json(input.selected);

  const BundleInventory& files = input.attachments;
  manifest["attachments"] = Json{{"screenshots", inventory_json(files.screenshots)},
                                 {"audio", inventory_json(files.audio)},
                                 {"logs", inventory_json(files.logs)},
                                 {"telemetry", inventory_json(files.telemetry)},
                                 {"settings", inventory_json(files.settings)}};
  return manifest;
}

Result<std::string> pretty_json_text(const Json& value) {
  try {
    return value.dump(2);
  } catch (const std::exception& e) {
    return Err{std::string(e.what())};
  }
}

Result<void> write_pretty_json_file(const std::filesystem::path& path, const Json& value) {
  auto text = pretty_json_text(value);
  // Serialising comes first, so a value that cannot be turned into text leaves an existing file
  // untouched.
  if (!text.ok()) return Err{text.error()};
  return write_file_atomically(path, *text);
}

}  // namespace vellorand::bug_report
