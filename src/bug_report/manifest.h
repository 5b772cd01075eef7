// The bug-report manifest: one JSON document describing the client at the moment of the report (build,
// machine, storage paths, service connection without its credential, settings, trigger and audio-input
// diagnostics, selected history rows, attached files). Every object in it is a sorted map at every level;
// absent values are null and no key is ever left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "history/history_list.h"
#include "runtime_paths/runtime_paths.h"
#include "settings/runtime_identity.h"
#include "settings/setting_groups.h"

namespace vellorand::bug_report {

inline constexpr std::string_view kSchemaVersion = "vellorand_bug_report_v1";

// The service connection. `version` is the service's version document, the mock document, or
// {"error": text}.
struct BackendSnapshot {
  std::string base_url;
  json::Json version;
  std::optional<std::string> device_id;
  std::optional<std::string> device_platform;
  std::optional<std::string> device_label;
  bool api_key_present = false;
  std::string api_key_storage_mode;
};

struct AppSettingsSnapshot {
  settings::HistorySettings history;
  settings::SyncSettings sync;
  settings::AdvancedSettings advanced;
  settings::RecordingSettings recording;
  settings::StartupSettings startup;
  std::string update_channel = "stable";
  std::optional<std::string> sync_last_pull_at;
};

struct TriggerDiagnosticsSnapshot {
  settings::ProfileMap speechmike_profile_map;
  settings::ProfileMap double_tap_profile_map;
  settings::HotkeyMap keyboard_hotkeys;
  std::optional<std::uint64_t> voice_profile_id;
  std::optional<std::uint64_t> dual_profile_id;
  std::optional<std::uint64_t> text_action_profile_id;
};

struct AudioInputDiagnosticsSnapshot {
  std::optional<std::string> selected_device;
  std::vector<std::string> available_devices;  // hasAnyInputDevice: not empty
};

struct RuntimeDiagnosticsSnapshot {
  bool speechmike_connected = false;
  std::string recording_state = "unknown";
};

// One selected history row with what became of its audio.
struct TranscriptionSelectionSnapshot {
  bool include_audio = false;
  bool audio_available = false;
  bool audio_included = false;
  history::HistoryRecord row;
};

// One attached file: its path below the bundle root ("/"-joined) and its size as written.
struct BundleInventoryItem {
  std::string path;
  std::uint64_t size_bytes = 0;
};

struct BundleInventory {
  std::vector<BundleInventoryItem> screenshots;
  std::vector<BundleInventoryItem> audio;
  std::vector<BundleInventoryItem> logs;
  std::vector<BundleInventoryItem> telemetry;
  std::vector<BundleInventoryItem> settings;
};

// What the manifest reads of the process itself; tests give their own.
struct ManifestEnvironment {
  // The variable's value when set, even empty.
  std::function<std::optional<std::string>(const char* name)> lookup;
  std::function<bool()> is_packaged;
};

struct ManifestInput {
  std::string report_id;
  std::string created_at_utc;
  std::string locale;
  std::string title;        // trimmed
  std::string description;  // trimmed
  settings::RuntimeIdentity identity;
  std::string session_id;
  runtime_paths::RuntimeStoragePaths paths;  // log_dir: the bundle's log folder
  BackendSnapshot backend;
  AppSettingsSnapshot settings;
  TriggerDiagnosticsSnapshot triggers;
  AudioInputDiagnosticsSnapshot audio_input;
  RuntimeDiagnosticsSnapshot runtime;
  std::vector<TranscriptionSelectionSnapshot> selected;
  BundleInventory attachments;
};

json::Json to_json(const TranscriptionSelectionSnapshot& snapshot);
// The array written both into the manifest and as transcriptions/selected.json.
json::Json selection_list_json(const std::vector<TranscriptionSelectionSnapshot>& snapshots);

json::Json build_bug_report_manifest(const ManifestInput& input, const ManifestEnvironment& environment);

// Two spaces per level, ": " between key and value, [] and {} when empty, no line feed at the end.
// Throws nothing: a value that cannot be serialised (invalid UTF-8) gives the serialiser's error.
Result<std::string> pretty_json_text(const json::Json& value);
// Creates or replaces the file; the serialiser's or the file system's error text.
Result<void> write_pretty_json_file(const std::filesystem::path& path, const json::Json& value);

}  // namespace vellorand::bug_report
