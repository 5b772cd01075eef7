// Writing dictations into the history, the retention pass, and removal of recording files that no
// row refers to any more.
//
// The insert, the retention pass, the delete and the purge take one process-wide history write lock:
// the insert writes the audio row and the dictation row as two statements, and an orphan clean-up
// running between them would take the new recording for an orphan and delete it with its file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "history/history_db.h"
#include "settings/setting_groups.h"

namespace vellorand::history {

// One dictation to be written. Absent texts are stored as NULL unless a default is named.
struct NewHistoryRecord {
  std::optional<std::filesystem::path> audio_path;
  std::chrono::system_clock::time_point recording_started_at;
  double duration_seconds = 0.0;
  std::chrono::system_clock::time_point timestamp;
  std::optional<std::int64_t> profile_id;
  std::optional<double> transcription_latency_seconds;
  std::optional<std::string> transcribed_text;
  std::optional<std::string> report_markdown;
  std::optional<std::string> report_plain_text;
  std::optional<std::string> report_html;
  std::optional<std::string> artifact_type;
  std::optional<std::string> report_type;
  std::optional<std::string> primary_stt_text;
  std::optional<std::string> secondary_stt_text;
  std::optional<std::string> expected_transcription;
  std::optional<std::string> stt_model_used;  // "unknown" when absent
  std::optional<std::string> windows_username;
  std::optional<std::string> sync_id;
  std::optional<std::string> sync_status;  // "local" when absent
  std::optional<std::string> sync_expires_at;
  std::optional<std::string> sync_source_device_id;
  std::optional<bool> sync_has_audio;
  std::optional<std::string> transcription_status;  // "completed" when absent
  std::optional<std::string> transcription_error;

  // A dictation's outcome: "failed" with its error or "completed"; with a sync id, a local row whose
  // audio the cloud does not have yet.
  void set_outcome(const std::optional<std::string>& error, const std::optional<std::string>& new_sync_id) {
    if (new_sync_id) {
      sync_id = new_sync_id;
      sync_status = "local";
      sync_has_audio = false;
    }
    transcription_status = error ? "failed" : "completed";
    transcription_error = error;
  }
};

// Writes one dictation (its audio row and its row, in one transaction); the new Transcriptions row id,
// 0 when the history is disabled, or the database's error text.
Result<std::int64_t> insert_history_record(const NewHistoryRecord& record);

// Removes rows older than the retention period; never fails (failures are logged).
void apply_history_retention(const settings::HistorySettings& settings, Clock& clock = system_clock());

// Deletes rows older than `cutoff`, then every audio row that no dictation refers to (those of the
// deleted rows and any other), with its file.
Result<void> prune_history(std::chrono::system_clock::time_point cutoff);

// The distinct recordings of the dictations that `condition` (on Transcriptions, one of this module's
// own texts) selects.
Result<std::vector<std::int64_t>> recordings_of(sqlite::Connection& db, const std::string& condition,
                                                const std::vector<sqlite::Param>& params);

// Deletes the audio rows among `audio_ids` that no dictation refers to any more and gives their
// paths, for remove_audio_files once the change is committed. Only those rows are looked at.
Result<std::vector<std::string>> delete_unreferenced_recordings(sqlite::Connection& db,
                                                                const std::vector<std::int64_t>& audio_ids);

// The first column of every row of `query` as trimmed text; unreadable and blank values skipped.
Result<std::vector<std::string>> collect_audio_paths(sqlite::Connection& db, std::string_view query,
                                                     const std::vector<sqlite::Param>& params = {});

// Deletes the files that lie in the recordings folder; others are left alone. Failures are logged.
void remove_audio_files(const std::vector<std::string>& paths);

// The lock shared by every history operation that deletes rows or writes an audio row.
std::unique_lock<std::mutex> lock_history_writes();

namespace detail {
// Test seam: runs inside insert_history_record after the audio row was written, with the write lock
// held. Empty by default.
void set_insert_pause_hook(std::function<void()> hook);
// Threads currently waiting for the history write lock.
int history_write_waiters();
}  // namespace detail

}  // namespace vellorand::history
