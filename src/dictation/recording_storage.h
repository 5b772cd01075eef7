// The recording file of a dictation and the history row of an upload that failed, shared by the
// voice and dual finishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/result.h"
#include "history/history_db.h"
#include "settings/setting_groups.h"
#include "window_events/window_events.h"

namespace vellorand::dictation {

// Writes "recording-<unix ms>.<format>" into the recordings folder (recordings_dir()) (created when missing)
// and gives its path; none when the history is disabled; the file system's error text on failure. The file
// appears whole or not at all; a second recording in the same millisecond replaces the first.
Result<std::optional<std::string>> save_recording_file(const std::vector<std::uint8_t>& audio,
                                                       std::string_view format,
                                                       std::chrono::system_clock::time_point time,
                                                       Durability durability = Durability::now);

// The file name alone: "recording-" + milliseconds since 1970 + "." + the format (trimmed, leading
// dots removed; no extension when that leaves nothing).
std::string recording_file_name(std::string_view format, std::chrono::system_clock::time_point time);

// An upload that got no reply, to be kept in the history as a failed dictation.
struct FailedTranscription {
  std::optional<std::filesystem::path> audio_path;
  double duration_seconds = 0.0;
  std::optional<std::int64_t> profile_id;
  std::optional<double> latency_seconds;
  std::chrono::system_clock::time_point stopped_at;
  std::chrono::system_clock::time_point started_at;
  std::string error;
  bool apply_min_duration = true;
};

struct FailedTranscriptionLog {
  bool written = false;
  std::int64_t id = 0;
};

// Writes the failed row when the history setting is on and the recording is long
// enough; then sends `history_updated` "failed" to `events` and applies the retention. Failures are
// logged, never returned.
FailedTranscriptionLog log_failed_transcription(const settings::HistorySettings& settings,
                                                const FailedTranscription& failed,
                                                window_events::WindowEvents* events,
                                                Clock& clock = system_clock());

}  // namespace vellorand::dictation
