// Shared pieces of the bug-report tests: a fixture manifest input with every kind of value, and bundle
// sources over a temporary folder with the service, history and diagnostics scripted.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time_util.h"
#include "bug_report/bundle.h"
#include "bug_report/manifest.h"
#include "support/temp_dir.h"

namespace vellorand::bug_report::testing {

inline history::HistoryRecord history_row(std::int64_t id,
                                          std::optional<std::string> audio_path = std::nullopt) {
  history::HistoryRecord r;
  r.id = id;
  r.timestamp = "2026-12-14 09:30:0" + std::to_string(id % 10);
  r.audio_path = std::move(audio_path);
  r.duration_seconds = 2.5;
  r.profile_id = 7;
  r.transcribed_text = "Bonjour " + std::to_string(id);
  r.stt_model_used = "model-b";
  r.sync_status = "local";
  r.sync_has_audio = false;
  return r;
}

// The environment of the manifest: a map instead of the process's variables.
inline ManifestEnvironment environment_of(std::map<std::string, std::string> variables,
                                          bool packaged = false) {
  return ManifestEnvironment{[variables](const char* name) -> std::optional<std::string> {
                               const auto it = variables.find(name);
                               if (it == variables.end()) return std::nullopt;
                               return it->second;
                             },
                             [packaged] { return packaged; }};
}

// A manifest input with every record filled, as the golden file shows it.
inline ManifestInput fixture_manifest_input() {
  ManifestInput in;
  in.report_id = "2b7e1516-28ae-4d2a-abf7-158809cf4f3c";
  in.created_at_utc = "2026-12-15T01:02:03.400+00:00";
  in.locale = " fr-FR ";
  in.title = "Le collage échoue";
  in.description = "Rien n'arrive\ndans Word.";
  in.identity = settings::RuntimeIdentity{"0.2.67", "windows",    "v0.2.67",    std::nullopt,
                                          "abc123", std::nullopt, std::nullopt, std::nullopt};
  in.session_id = "session-1";
  in.paths.using_custom_paths = true;
  in.paths.profile_root = "/p";
  in.paths.config_dir = "/p/config";
  in.paths.data_dir = "/p/data";
  in.paths.log_dir = "/p/logs";
  in.paths.store_path = "/p/config/vellorand-store.json";
  in.paths.history_db_path = "/p/data/history.db";
  in.paths.recordings_dir = std::nullopt;
  in.paths.api_key_target = "VellorandDesktopApiKey";
  in.backend = BackendSnapshot{"https://api.vellorand.example",
                               json::Json{{"version", "3.1.0"}, {"git_ref", "main"}, {"Build", 12}},
                               "device-1",
                               "desktop-windows",
                               std::nullopt,
                               true,
                               "windows-credential"};
  in.settings.history.retention_days = std::nullopt;
  in.settings.sync.retention_days = 14;
  in.settings.advanced.paste_shortcut = "shift_insert";
  in.settings.recording.audio_format = "mp3";
  in.settings.startup.badge_visibility = "dictation";
  in.settings.update_channel = "beta";
  in.settings.sync_last_pull_at = "2026-12-14T08:00:00+00:00";
  in.triggers.speechmike_profile_map = {{"record", 4}, {"Play", 5}};
  in.triggers.double_tap_profile_map = {};
  in.triggers.keyboard_hotkeys = {{"Ctrl+Shift+Space", "profile:4"}};
  in.triggers.voice_profile_id = 4;
  in.triggers.dual_profile_id = std::nullopt;
  in.triggers.text_action_profile_id = 9;
  in.audio_input.selected_device = "Micro USB";
  in.audio_input.available_devices = {"Micro USB", "Webcam"};
  in.runtime = RuntimeDiagnosticsSnapshot{true, "idle"};
  TranscriptionSelectionSnapshot selected;
  selected.include_audio = true;
  selected.audio_available = true;
  selected.audio_included = true;
  selected.row = history_row(42, "/p/data/audio_records/recording-1700000000000.ogg");
  selected.row.transcription_latency_seconds = 0.75;
  TranscriptionSelectionSnapshot blank_audio;
  blank_audio.row = history_row(43, "   ");
  blank_audio.row.transcription_status = "failed";
  blank_audio.row.transcription_error = "timeout";
  in.selected = {selected, blank_audio};
  in.attachments.screenshots = {{"screenshots/capture.png", 12}};
  in.attachments.audio = {{"audio/recording-1700000000000.ogg", 3000}};
  in.attachments.logs = {{"logs/Vellorand.log", 100}, {"logs/old.log", 50}};
  in.attachments.settings = {{"settings/vellorand-store.json", 321}};
  return in;
}

}  // namespace vellorand::bug_report::testing
