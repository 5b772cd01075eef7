/*
 * Carries a dictation from the running capture to its history row. take_recording stops the audio
 * under the operation permit, prepare_stopped_recording fixes its times and settings and saves the
 * audio, upload_recording sends it, read_reply_texts takes the reply apart, and
 * write_dictation_history stores the row and hands it to the cloud push. A failed upload goes
 * through fail_dictation instead. The StoppedRecording made on the way links these steps: its
 * eligible flag decides whether audio and a row are kept, and its flush handle is waited for
 * before a row names the file. Trouble with saving audio or inserting a row is logged and told to
 * the user, but does not stop the dictation.
 */
#include "dictation/recording_finish.h"

#include <algorithm>
#include <cmath>

#include "backend/recording_upload.h"
#include "base/env.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/utf8.h"
#include "context_capture/dictation_context_life_cycle.h"
#include "dictation/interrupted_uploads.h"
#include "dictation/recording_state.h"
#include "dictation/recording_storage.h"
#include "dictation/transcription_reply.h"
#include "history/history_updated.h"
#include "history/history_write.h"

namespace vellorand::dictation {

namespace {

auto logger() {
  return log::get("app_lib::commands");
}

// A dictation whose row or audio cannot be kept (a read-only profile) still goes on; the user is told
// once a run, through the page's error notice, that the history cannot be written.
void tell_history_not_written(state::AppState& state, const std::optional<std::string>& workflow_id,
                              const std::string& error) {
  // The exchange returns the earlier value, so of several callers, even at the same moment, just
  // the first goes on to emit the notice.
  if (state.history_failure_told.exchange(true)) return;
  emit_recording_error(state, "history", std::string(kHistoryNotWritten) + error, workflow_id, false, false);
}

std::optional<std::int64_t> signed_profile(std::optional<std::uint64_t> profile_id) {
  if (!profile_id) return std::nullopt;
  return static_cast<std::int64_t>(*profile_id);
}

}  // namespace

// The name given to the service and the cloud push, "recording.ogg" for a format named "ogg". The
// file on disk gets its own name from save_recording_file.
std::string upload_file_name(audio::AudioFormat format) {
  return std::string("recording.") + audio::format_name(format);
}

// For a recording whose capture failed, so that no upload will use its context. end_context makes
// the same two calls in the opposite order.
void drop_context(state::AppState& state, const std::string& workflow_id) {
  auto context = state::dictation_context_state(state);
  context_capture::clear_dictation_context_session(context, workflow_id);
  context_capture::cleanup_dictation_context_session(context, workflow_id);
}

// A failed freeze is logged and not returned: the dictation goes on without context terms.
void freeze_context(state::AppState& state, const std::string& workflow_id) {
  auto context = state::dictation_context_state(state);
  auto frozen = context_capture::freeze_dictation_context_session(context, workflow_id);
  if (!frozen.ok()) {
    logger()->warn(
        "Dictation context freeze skipped for workflow_id={}; continuing without context terms: {}",
        workflow_id, frozen.error());
  }
}

void end_context(state::AppState& state, const std::string& workflow_id) {
  auto context = state::dictation_context_state(state);
  context_capture::cleanup_dictation_context_session(context, workflow_id);
  context_capture::clear_dictation_context_session(context, workflow_id);
}

Result<json::Json> upload_recording(state::AppState& state, const backend::BackendClient& client,
                                    const StoppedRecording& rec, std::optional<std::uint64_t> profile_id,
                                    const std::string& workflow_id, Clock::SteadyTime upload_start) {
  // Must exist before the upload starts and be released before its result is handled. Otherwise a
  // quit during the upload would leave no row, or the quit and fail_dictation could both write
  // one.
  InterruptibleUpload in_flight(state, rec, profile_id);
  auto uploaded = backend::transcribe_file(client, rec.capture.audio, rec.upload_filename, profile_id,
                                           workflow_id, rec.capture.device_name);
  // The quit came first and kept the dictation: the process is ending, nothing more is written.
  if (!in_flight.release()) return Err{std::string(kUploadInterruptedText)};
  if (uploaded.ok()) return std::move(uploaded.value());
  // The entry is released by now, so the quit can no longer write this row and the failure path
  // may.
  return fail_dictation(state, rec, profile_id, seconds_since(state, upload_start),
                        uploaded.failure().text());
}

// Logs the failed row, tells the page, settles the state and ends the context, then hands the
// message back as an Err that the caller can return directly. Exceptions from these steps are
// logged, so the caller still gets the original message and not a later fault.
Err fail_dictation(state::AppState& state, const StoppedRecording& rec,
                   std::optional<std::uint64_t> profile_id, double latency_secs, const std::string& message) {
  // Each step on its own: a failure in one must not keep the others from running.
  bool recorded = rec.history_written;
  try {
    // Skipped when the recording already has its row, which prevents a second one. It runs before
    // the error event because that event reports whether a row was kept.
    if (!recorded) recorded = log_upload_failure(state, rec, profile_id, latency_secs, message);
  } catch (const std::exception& e) {
    logger()->error("Failed to log the failed dictation: {}", e.what());
  }
  try {
    emit_recording_error(state, "dictation", message, rec.workflow_id, rec.audio_saved(), recorded);
    (void)settle_recording_state(state, state::RecordingState::error);
    end_context(state, rec.workflow_id);
  } catch (const std::exception& e) {
    logger()->error("Failed to end the failed dictation: {}", e.what());
  }
  return Err{message};
}

// A hook that is not set is skipped; calling an empty function would throw.
void finish_step(state::AppState& state, std::string_view step) {
  if (state.hooks.finish_step) state.hooks.finish_step(step);
}

// The start must come from the same state.clock, or the difference means nothing.
double seconds_since(state::AppState& state, Clock::SteadyTime since) {
  return std::chrono::duration<double>(state.clock.now() - since).count();
}

// Fixes everything later steps need to know about the recording, and saves its audio when the
// history wants it. A failed save leaves audio_path empty and the recording is still returned for
// upload.
StoppedRecording prepare_stopped_recording(state::AppState& state, state::RecordingSession session,
                                           audio::AudioCaptureResult capture) {
  StoppedRecording rec;
  // Read before the session is moved away on the next line. A session without an id gets a new
  // one, so later steps can rely on having it.
  rec.workflow_id = session.workflow_id.value_or(ids::new_uuid_v4());
  rec.session = std::move(session);
  rec.capture = std::move(capture);
  rec.upload_filename = upload_file_name(rec.capture.format);
  rec.stopped_at = state.clock.system_now();
  // Clamped so that a negative duration cannot put the start after the stop. Fractions of a
  // millisecond are cut: 12.3456 seconds moves the start back by 12345 ms.
  const double duration = std::max(0.0, rec.capture.duration_secs);
  rec.started_at = rec.stopped_at - std::chrono::milliseconds(static_cast<std::int64_t>(duration * 1000.0));
  // Loaded once and kept in the recording, so the save, the row and the retention follow the same
  // history settings even if the user changes them during the upload.
  rec.history = settings::load_history_settings(state::open_settings(state));
  rec.min_seconds = min_history_seconds();
  // The limit itself counts: with a minimum of 1.0 seconds, a 1.0 second recording is kept and one
  // of 0.9 is not. A recording that is not eligible can still be uploaded, but gets no saved audio
  // and no row.
  rec.eligible = rec.history.enabled && rec.capture.duration_secs >= rec.min_seconds;
  if (rec.eligible && rec.history.save_audio) {
    // The upload needs only the bytes in memory: it does not wait for the disk. A killed process still
    // leaves the whole file in place, for the next start to adopt.
    auto saved = save_recording_file(rec.capture.audio, audio::format_name(rec.capture.format),
                                     rec.stopped_at, Durability::later);
    if (!saved.ok()) {
      logger()->warn("Failed to save history audio: {}", saved.error());
      tell_history_not_written(state, rec.workflow_id, saved.error());
    } else if (saved.value()) {
      rec.audio_path = utf8::to_path(*saved.value());
      // The task holds its own copy of the path because rec is returned while it may still be
      // running. A failed flush is just logged, so waiting on the handle tells that the attempt is
      // over, not that it succeeded.
      rec.audio_flushed = state.tasks.spawn_blocking("recording flush", [path = *rec.audio_path] {
        if (auto synced = sync_to_disk(path); !synced.ok())
          logger()->warn("Failed to flush the history audio: {}", synced.error());
      });
    }
  }
  return rec;
}

// Blank text counts as none, so a reply of spaces alone is not pushed to the cloud.
bool ReplyTexts::has_text() const {
  return text.has_value() && !env::is_blank(*text);
}

// Without a reply every field stays empty. The failure and the text are read independently, so
// both can be set, and callers have to check failure as well as has_text.
ReplyTexts read_reply_texts(const std::optional<json::Json>& reply) {
  ReplyTexts texts;
  if (!reply) return texts;
  texts.failure = read_transcription_failure(*reply);
  texts.text = extract_transcription_text(*reply);
  SttTexts stt = extract_stt_texts(*reply);
  texts.primary = std::move(stt.primary);
  texts.secondary = std::move(stt.secondary);
  texts.expected = extract_expected_transcription(*reply);
  texts.model = extract_stt_model(*reply);
  return texts;
}

void emit_history_updated(state::AppState& state, std::string_view source) {
  history::emit_history_updated(state.events.get(), source);
}

// An eligible recording gets a row first and is pushed with that row's id; any other is pushed
// without one. The outcome's error reports a push that could not get the client, not a failed
// insert.
HistoryOutcome write_dictation_history(state::AppState& state, const StoppedRecording& rec,
                                       const ReplyTexts& texts, std::optional<std::uint64_t> profile_id,
                                       std::optional<double> latency_secs,
                                       const std::optional<std::string>& error_text,
                                       const std::optional<std::string>& emit_source) {
  const std::optional<std::string> username = read_windows_username();
  const settings::SyncSettings sync = settings::load_sync_settings(state::open_settings(state));
  std::optional<std::string> sync_id;
  // The id also serves as the switch for the push: it is set when sync is on, the reply holds no
  // failure and there is text.
  if (sync.enabled && !texts.failure && texts.has_text()) sync_id = ids::new_uuid_v4();

  // Dereferences sync_id, so it may be called only when that is set, as both uses below make sure.
  // It refers to local variables, which holds because record_history_row calls it before
  // returning.
  auto push = [&](std::optional<std::int64_t> row_id) -> Result<void> {
    auto client = backend::clone_backend_client(state.backend);
    if (!client.ok()) return Err{std::string(kLockText)};
    // A missing hook counts as success, so the outcome carries no error and the row simply stays
    // local.
    if (!state.hooks.push_history_to_cloud) {
      logger()->debug("Cloud sync push not available; history row stays local");
      return {};
    }
    state::SyncPushRequest request{
        row_id,          *sync_id,       texts.text,          texts.primary,
        texts.secondary, texts.expected, rec.upload_filename, rec.capture.duration_secs,
        profile_id,      texts.model,    rec.stopped_at,      sync};
    state.hooks.push_history_to_cloud(client.value(), request);
    return {};
  };

  if (rec.eligible) {
    // Waits until the flush attempt is over, so the row does not name a file still being written
    // out.
    rec.wait_audio_flushed();
    history::NewHistoryRecord record;
    record.audio_path = rec.audio_path;
    record.recording_started_at = rec.started_at;
    record.duration_seconds = rec.capture.duration_secs;
    record.timestamp = rec.stopped_at;
    record.profile_id = signed_profile(profile_id);
    record.transcription_latency_seconds = latency_secs;
    record.transcribed_text = texts.text;
    record.primary_stt_text = texts.primary;
    record.secondary_stt_text = texts.secondary;
    record.expected_transcription = texts.expected;
    record.stt_model_used = texts.model;
    record.windows_username = username;
    record.set_outcome(error_text, sync_id);
    // With the history switched off the insert answers row 0: the push still runs, marking nothing.
    return record_history_row(state, record, emit_source, rec.history, sync_id ? HistoryPush(push) : nullptr,
                              "Failed to log transcription history: ");
  }
  HistoryOutcome outcome;
  if (sync_id) {
    // There is no row here, so the push gets no row id and recorded stays false.
    if (auto pushed = push(std::nullopt); !pushed.ok()) outcome.error = pushed.error();
  }
  return outcome;
}

// Holds the permit from the session check until the capture has ended, so no other holder of it
// can start or stop a recording in between. Both callbacks run with the permit held and must not
// ask for it again.
Result<TakenRecording> take_recording(state::AppState& state,
                                      const std::optional<std::string>& expected_workflow_id,
                                      const std::function<void()>& before_stop,
                                      const std::function<void()>& on_failed_stop) {
  OperationPermit permit = lock_recording_operations(state.recording_operations);
  auto taken = check_recording_session(state, expected_workflow_id);
  // A refused session returns before the state is changed or a callback runs, so the recording in
  // progress is left as it was.
  if (!taken.ok()) return Err{taken.error()};
  state::RecordingSession session = std::move(taken.value());
  (void)update_recording_state(state, state::RecordingState::processing);
  // Runs while the capture is still going, after the state has become processing.
  if (before_stop) before_stop();
  auto captured = audio::finish_audio_capture(state.audio);
  // A failed stop ends the dictation here: the page is told, the state becomes error and the
  // context is dropped, since no later step will get this session.
  if (!captured.ok()) {
    emit_recording_error(state, "audio", captured.error(), std::nullopt, false, false);
    if (on_failed_stop) on_failed_stop();
    (void)update_recording_state(state, state::RecordingState::error);
    if (session.workflow_id) drop_context(state, *session.workflow_id);
    return Err{captured.error()};
  }
  // Released once the capture has ended, so the slow upload that may follow does not hold up the
  // next recording.
  permit.release();
  return TakenRecording{std::move(session), std::move(captured.value())};
}

// Inserts the row, then announces and pushes it, since both need it to exist. A failed insert
// shows as recorded being false, with error left empty; the caller's insert_failure text is the
// start of the log line.
HistoryOutcome record_history_row(state::AppState& state, const history::NewHistoryRecord& record,
                                  const std::optional<std::string>& emit_source,
                                  const settings::HistorySettings& retention, const HistoryPush& push,
                                  std::string_view insert_failure) {
  HistoryOutcome outcome;
  auto inserted = history::insert_history_record(record);
  if (inserted.ok()) {
    outcome.recorded = true;
    // The row is already stored, so an exception while announcing or pushing it is logged,
    // recorded stays true and the retention below still runs.
    try {
      if (emit_source) emit_history_updated(state, *emit_source);
      if (push) {
        if (auto pushed = push(inserted.value()); !pushed.ok()) {
          // The row stays in the history; the error concerns the push alone.
          outcome.error = pushed.error();
          return outcome;
        }
      }
    } catch (const std::exception& e) {
      logger()->error("Failed to announce or push the history row: {}", e.what());
    }
  } else {
    logger()->warn("{}{}", insert_failure, inserted.error());
    tell_history_not_written(state, std::nullopt, inserted.error());
  }
  try {
    // Comes after the insert so that the new row is counted when old ones are cleared. It also
    // runs when the insert failed.
    history::apply_history_retention(retention, state.clock);
  } catch (const std::exception& e) {
    logger()->error("Failed to apply the history retention: {}", e.what());
  }
  return outcome;
}

// Does not look at the eligible flag: the saved history settings and apply_min_duration leave that
// choice to log_failed_transcription. The result tells whether a row was written, which
// fail_dictation reports to the page.
bool log_upload_failure(state::AppState& state, const StoppedRecording& rec,
                        std::optional<std::uint64_t> profile_id, double latency_secs,
                        const std::string& message) {
  rec.wait_audio_flushed();
  FailedTranscription failed;
  failed.audio_path = rec.audio_path;
  failed.duration_seconds = rec.capture.duration_secs;
  failed.profile_id = signed_profile(profile_id);
  failed.latency_seconds = latency_secs;
  failed.stopped_at = rec.stopped_at;
  failed.started_at = rec.started_at;
  failed.error = message;
  failed.apply_min_duration = true;
  // Passes the event sink along, unlike the rows written at quit or adopted at start.
  const FailedTranscriptionLog logged =
      log_failed_transcription(rec.history, failed, state.events.get(), state.clock);
  return logged.written;
}

}  // namespace vellorand::dictation
