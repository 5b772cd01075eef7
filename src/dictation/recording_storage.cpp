/*
 * Puts on the disk what a dictation leaves behind: the audio as a file named after its time and,
 * for an upload without a reply, a failed row in the history. The row takes its audio path from
 * the caller, so a recording it is to name has to be saved first.
 */
#include "dictation/recording_storage.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "dictation/transcription_reply.h"
#include "history/history_updated.h"
#include "history/history_write.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::dictation {

namespace fs = std::filesystem;

std::string recording_file_name(std::string_view format, std::chrono::system_clock::time_point time) {
  // Whole milliseconds, rounded down: 1.2349 seconds after the epoch gives 1234. With the format "
  // ..ogg " the trim leaves "..ogg", the loop drops both dots, and the name becomes
  // "recording-1234.ogg".
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::string_view ext = env::trim_unicode(format);
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string name = "recording-" + std::to_string(ms);
  if (!ext.empty()) name += "." + std::string(ext);
  return name;
}

Result<std::optional<std::string>> save_recording_file(const std::vector<std::uint8_t>& audio,
                                                       std::string_view format,
                                                       std::chrono::system_clock::time_point time,
                                                       Durability durability) {
  // A disabled history is a success without a path, not an error, and it returns before the folder
  // is created.
  if (history::history_disabled()) return std::optional<std::string>();
  const fs::path recordings_dir = runtime_paths::recordings_dir();
  // With an error code the call reports instead of throwing, and a folder that already exists is
  // no error.
  std::error_code ec;
  fs::create_directories(recordings_dir, ec);
  if (ec) return Err{ec.message()};
  const fs::path target = recordings_dir / recording_file_name(format, time);
  // Written beside the target and renamed, so a crash never leaves a truncated recording behind.
  const std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size());
  if (auto written = write_file_atomically(target, bytes, durability); !written.ok())
    return Err{written.error()};
  return std::optional<std::string>(utf8::from_path(target));
}

FailedTranscriptionLog log_failed_transcription(const settings::HistorySettings& settings,
                                                const FailedTranscription& failed,
                                                window_events::WindowEvents* events, Clock& clock) {
  // The environment switch is the insert's own: it answers 0, and the failure is still reported.
  if (!settings.enabled) return {};
  // The comparison is strict: were the minimum 0.5, a recording of 0.4 seconds would be dropped
  // and one of exactly 0.5 kept. A caller that clears apply_min_duration gets a row for any
  // length.
  if (failed.apply_min_duration && failed.duration_seconds < min_history_seconds()) return {};

  history::NewHistoryRecord record;
  record.audio_path = failed.audio_path;
  record.recording_started_at = failed.started_at;
  record.duration_seconds = failed.duration_seconds;
  // The row is dated by the stop of the recording, not by the later moment at which the failure is
  // logged.
  record.timestamp = failed.stopped_at;
  record.profile_id = failed.profile_id;
  record.transcription_latency_seconds = failed.latency_seconds;
  record.windows_username = read_windows_username();
  record.sync_status = "local";
  record.transcription_status = "failed";
  record.transcription_error = failed.error;

  auto id = history::insert_history_record(record);
  if (!id.ok()) {
    log::get("app_lib::commands")->warn("Failed to log failed transcription history: {}", id.error());
    return {};
  }
  // Sent after the insert, so that a window reloading its list on this event can find the row.
  history::emit_history_updated(events, "failed");
  history::apply_history_retention(settings, clock);
  return {true, *id};
}

}  // namespace vellorand::dictation
