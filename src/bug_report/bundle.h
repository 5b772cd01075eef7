// `create_bug_report_bundle`: a user's bug report (title, description, chosen history rows, pasted
// screenshots) turned into one zip archive of diagnostic material in the temporary folder, with its
// manifest, ready to upload or attach to an e-mail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/bug_report_upload.h"
#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"
#include "bug_report/manifest.h"
#include "history/history_list.h"
#include "settings/backend_config.h"

namespace vellorand::bug_report {

inline constexpr std::string_view kBundlePrefix = backend::kBugReportBundlePrefix;
inline constexpr std::uint64_t kMaxBundleBytes = 18874368;  // 18 MiB, accepted
inline constexpr std::uint64_t kLogTailBytes = 1048576;
inline constexpr std::uint64_t kTelemetryTailBytes = 524288;
inline constexpr std::size_t kMaxLogFiles = 3;
inline constexpr std::int64_t kHistoryWindowRows = 200;

struct BugReportSelectedTranscriptionInput {
  std::int64_t id = 0;
  bool include_audio = false;
};

struct BugReportImageInput {
  std::string filename;
  std::string mime_type;
  std::string bytes_base64;
  std::optional<std::uint64_t> size_bytes;
};

struct CreateBugReportBundleInput {
  std::string title;
  std::string description;
  std::string locale;
  std::vector<BugReportSelectedTranscriptionInput> selected_transcriptions;
  std::vector<BugReportImageInput> clipboard_images;
};

// Strict readers: every required key present, the array form accepted, unknown keys ignored; the error
// (json::JsonError) names the record.
BugReportSelectedTranscriptionInput selected_transcription_from_json(const json::Json& value);
BugReportImageInput image_input_from_json(const json::Json& value);
CreateBugReportBundleInput create_bug_report_bundle_input_from_json(const json::Json& value);

struct CreateBugReportBundleResult {
  std::string report_id;
  std::string zip_path;
  std::uint64_t zip_size_bytes = 0;
  std::string subject;
  std::string body_text;
  std::vector<std::string> warnings;
};
json::OrderedJson to_json(const CreateBugReportBundleResult& result);

// What the settings reads near the start of the command give.
struct SettingsRead {
  settings::BackendConfig backend;
  AppSettingsSnapshot settings;
};

// Everything the command reads besides its input. The functions run in the command's order: settings,
// then the service version, then (if rows are selected) the history, and the diagnostics only after every
// attachment is written.
struct BundleSources {
  std::filesystem::path temp_dir;
  Clock* clock = &system_clock();
  std::function<std::string()> new_report_id;
  settings::RuntimeIdentity identity;
  std::string session_id;
  runtime_paths::RuntimeStoragePaths paths;
  // The shell's own log folder, for paths without one.
  std::optional<std::filesystem::path> app_log_dir;
  std::filesystem::path telemetry_path;
  std::string api_key_storage_mode;
  std::function<SettingsRead()> read_settings;
  // The version document: the service's reply, the mock document, or {"error": text}.
  std::function<json::Json()> version_document;
  // The newest rows of the history list, at most `limit`.
  std::function<Result<std::vector<history::HistoryRecord>>(std::int64_t limit)> newest_history;
  // Read last; the three profile ids come from a fresh read of the service configuration.
  std::function<TriggerDiagnosticsSnapshot()> triggers;
  std::function<AudioInputDiagnosticsSnapshot()> audio_input;
  std::function<RuntimeDiagnosticsSnapshot()> runtime;
  ManifestEnvironment environment;
};

// Fails with the size-limit message above 18 MiB; exactly the limit is accepted.
Result<void> check_bundle_size(std::uint64_t size);

// The mock back-end's version document.
json::Json mock_version_document();
// "version", else "git_ref" (strings only), else "unknown".
std::string backend_label(const json::Json& version);

Result<CreateBugReportBundleResult> create_bug_report_bundle(const CreateBugReportBundleInput& input,
                                                             const BundleSources& sources);

}  // namespace vellorand::bug_report
