// The parts of a finish that the voice and dual dictations share: the recording file kept for the
// history, and the history row with its cloud push.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_capture.h"
#include "backend/backend_client.h"
#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"
#include "history/history_write.h"
#include "settings/setting_groups.h"
#include "state/app_state.h"
#include "state/recording_session.h"

namespace vellorand::dictation {

// "recording.mp3" or "recording.ogg".
std::string upload_file_name(audio::AudioFormat format);

// What a finish knows once the capture has stopped.
struct StoppedRecording {
  state::RecordingSession session;
  audio::AudioCaptureResult capture;
  std::string workflow_id;  // the session's, or a new one
  std::string upload_filename;
  Clock::SystemTime stopped_at{};
  Clock::SystemTime started_at{};
  double min_seconds = 0.5;
  settings::HistorySettings history;
  bool eligible = false;  // history on and the recording at least the minimum
  std::optional<std::filesystem::path> audio_path;
  // The recording file's flush to the disk, run beside the upload (the file is in place before it).
  std::shared_future<void> audio_flushed;
  bool history_written = false;  // the dictation's row is done: a later failure must not add a second
  bool audio_saved() const { return audio_path.has_value(); }
  bool too_short() const { return capture.duration_secs < min_seconds; }
  // A row naming the file is written only once the file is on the disk.
  void wait_audio_flushed() const {
    if (audio_flushed.valid()) audio_flushed.wait();
  }
};

// Times, history settings and the minimum, then the recording file when the history keeps audio: in
// place on return, its flush to the disk still running (audio_flushed).
StoppedRecording prepare_stopped_recording(state::AppState& state, state::RecordingSession session,
                                           audio::AudioCaptureResult capture);

// The texts read from a reply (all none without one).
struct ReplyTexts {
  std::optional<std::string> failure;
  std::optional<std::string> text;
  std::optional<std::string> primary;
  std::optional<std::string> secondary;
  std::optional<std::string> expected;
  std::optional<std::string> model;
  bool has_text() const;  // present and not blank
};
ReplyTexts read_reply_texts(const std::optional<json::Json>& reply);

struct HistoryOutcome {
  bool recorded = false;
  std::optional<std::string> error;  // "lock": the service client could not be copied for the push
};

// Writes the history row (when eligible), emits `history_updated` with `source` when `emit_source` is
// given, pushes to the cloud with a sync id, and applies the retention, as both finishes do.
HistoryOutcome write_dictation_history(state::AppState& state, const StoppedRecording& rec,
                                       const ReplyTexts& texts, std::optional<std::uint64_t> profile_id,
                                       std::optional<double> latency_secs,
                                       const std::optional<std::string>& error_text,
                                       const std::optional<std::string>& emit_source);

// `history_updated` {"source": source} to all windows.
void emit_history_updated(state::AppState& state, std::string_view source);

// Pushes a written row (or, with the history off, none) to the cloud; the error text when the push cannot
// start ("lock").
using HistoryPush = std::function<Result<void>(std::optional<std::int64_t> row_id)>;

// The start of the `recording_error` message ("history" source) that tells the user, once a run, that a
// dictation's row or audio could not be kept; the error follows.
inline constexpr std::string_view kHistoryNotWritten = "history cannot be written: ";

// The sequence every finish ends with: the row written, `history_updated` sent with `emit_source` (when
// given), the row pushed (when `push` is given) and `retention` applied. Once the row is saved nothing may
// turn the dictation into a failed one: an announcement, push or retention that throws is logged. A push
// that cannot start ends the sequence before the retention, with its error; the row stays written. A row
// that cannot be written is logged as `insert_failure` followed by the error, and told once a run.
HistoryOutcome record_history_row(state::AppState& state, const history::NewHistoryRecord& record,
                                  const std::optional<std::string>& emit_source,
                                  const settings::HistorySettings& retention, const HistoryPush& push,
                                  std::string_view insert_failure);

// The history row of an upload that got no reply ("failed"); true when a row was written.
bool log_upload_failure(state::AppState& state, const StoppedRecording& rec,
                        std::optional<std::uint64_t> profile_id, double latency_secs,
                        const std::string& message);

// A capture that failed to stop: the local context goes first, then the service's session.
void drop_context(state::AppState& state, const std::string& workflow_id);

// The recording a finish takes: its session and its stopped capture.
struct TakenRecording {
  state::RecordingSession session;
  audio::AudioCaptureResult capture;
};

// The first step of every finish, under the operations lock until the capture has stopped: the session
// checked against `expected_workflow_id` and taken, the state set to processing, `before_stop` run, the
// capture stopped. A capture that cannot be stopped sends the audio error, runs `on_failed_stop`, sets
// the error state and drops the recording's context; its error is the result.
Result<TakenRecording> take_recording(state::AppState& state,
                                      const std::optional<std::string>& expected_workflow_id,
                                      const std::function<void()>& before_stop,
                                      const std::function<void()>& on_failed_stop);

// Freezes the dictation context for the upload; without it the upload goes on with no context terms.
void freeze_context(state::AppState& state, const std::string& workflow_id);

// The context clean-up that ends every finish past the capture stop: the service's session is
// deleted and the local one cleared.
void end_context(state::AppState& state, const std::string& workflow_id);

// Uploads the recording under `profile_id`. On failure it writes the failed row, emits the
// "dictation" `recording_error`, settles the state to error and ends the context, then returns the
// service error's text.
Result<json::Json> upload_recording(state::AppState& state, const backend::BackendClient& client,
                                    const StoppedRecording& rec, std::optional<std::uint64_t> profile_id,
                                    const std::string& workflow_id, Clock::SteadyTime upload_start);

// Seconds since `since` on the application clock.
double seconds_since(state::AppState& state, Clock::SteadyTime since);

// The failure path of a finish past the saved recording: the failed row (with the audio), the
// "dictation" `recording_error`, the state settled to error and the context ended; gives `message`.
Err fail_dictation(state::AppState& state, const StoppedRecording& rec,
                   std::optional<std::uint64_t> profile_id, double latency_secs, const std::string& message);

// Marks one step of a finish for the test hook that makes it throw.
void finish_step(state::AppState& state, std::string_view step);

// Runs the stretch of a finish between the saved recording and its history row. Nothing may escape it
// and lose the dictation: an unexpected exception ends as a failed upload (`fail_dictation`).
template <class F>
auto run_finish_guarded(state::AppState& state, StoppedRecording& rec,
                        std::optional<std::uint64_t> profile_id, F&& stretch) -> decltype(stretch()) {
  const Clock::SteadyTime start = state.clock.now();
  std::string message;
  try {
    return stretch();
  } catch (const std::exception& e) {
    message = std::string("dictation failed unexpectedly: ") + e.what();
  } catch (...) {
    message = "dictation failed unexpectedly";
  }
  return fail_dictation(state, rec, profile_id, seconds_since(state, start), message);
}

}  // namespace vellorand::dictation
