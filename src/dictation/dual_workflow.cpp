/*
 * Carries one dictation from its start to its stop and hands the service's reply back as data. The
 * start stores a session under a fresh workflow id, opens the context at the service and only then
 * starts the audio; if either of the last two is refused, it reports the error and clears the
 * session. The stop takes session and capture out of the shared state, then uploads, writes the
 * history row and settles the recording state. The workflow id links the session, the context, the
 * watchdog, the upload and the error events. The two command functions wrap this pair and shape
 * the JSON.
 */
#include "dictation/dual_workflow.h"

#include "backend/recording_upload.h"
#include "base/ids.h"
#include "base/log.h"
#include "context_capture/dictation_context_life_cycle.h"
#include "dictation/dictation_warm_up.h"
#include "dictation/recording_finish.h"
#include "dictation/recording_state.h"
#include "dictation/voice_start.h"

namespace vellorand::dictation {

namespace {

auto logger() {
  return log::get("app_lib::commands");
}

// From the saved recording to its history row and the settled state.
Result<RecordingStopResult> transcribe_and_record(state::AppState& state, StoppedRecording& rec,
                                                  std::optional<std::uint64_t> profile_id) {
  const std::string& workflow_id = rec.workflow_id;
  // Filled before the first return, so a recording that is too short still reports its size and
  // length; the reply stays none until the service has answered.
  RecordingStopResult result{rec.session.recording_id, rec.capture.audio.size(), rec.capture.duration_secs,
                             std::nullopt, state.mock_hardware};

  // Too short is not an error: there is no upload and no history row, the state returns to idle,
  // and the caller gets a result without a reply.
  if (rec.too_short()) {
    logger()->warn("Skipping backend transcription: duration_secs={:.3f} below min={:.3f}",
                   rec.capture.duration_secs, rec.min_seconds);
    auto settled = settle_recording_state(state, state::RecordingState::idle);
    if (!settled.ok()) return Err{settled.error()};
    end_context(state, workflow_id);
    return result;
  }

  std::optional<json::Json> reply;
  std::optional<double> latency;
  // With mock hardware the reply and the latency stay none, yet the history step below still runs.
  if (!state.mock_hardware) {
    finish_step(state, "freeze_context");
    freeze_context(state, workflow_id);
    finish_step(state, "upload");
    auto client = backend::clone_backend_client(state.backend);
    if (!client.ok()) return Err{std::string(kLockText)};
    // Taken after the freeze, so the latency covers the upload and the service's answer but not
    // the work on the context.
    const Clock::SteadyTime upload_start = state.clock.now();
    auto uploaded = upload_recording(state, client.value(), rec, profile_id, workflow_id, upload_start);
    if (!uploaded.ok()) return Err{uploaded.error()};
    reply = std::move(uploaded.value());
    latency = seconds_since(state, upload_start);
  }

  finish_step(state, "read_reply");
  const ReplyTexts texts = read_reply_texts(reply);
  const std::optional<std::string> emit_source = reply ? std::optional<std::string>("stream") : std::nullopt;
  finish_step(state, "history");
  HistoryOutcome history =
      write_dictation_history(state, rec, texts, profile_id, latency, texts.failure, emit_source);
  // Noted before any of the returns below, because the guard around this function holds the same
  // recording and may need to know that a row exists.
  rec.history_written = history.recorded;
  if (history.error) return Err{*history.error};
  // The service answered, but its answer reports a failure. The row is already written, so the
  // failure is announced and the state becomes error, while the function still succeeds and
  // returns the reply.
  if (texts.failure) {
    emit_recording_error(state, "dictation", *texts.failure, workflow_id, rec.audio_saved(),
                         history.recorded);
  }
  auto settled = settle_recording_state(
      state, texts.failure ? state::RecordingState::error : state::RecordingState::idle);
  if (!settled.ok()) return Err{settled.error()};
  end_context(state, workflow_id);
  result.backend_response = std::move(reply);
  return result;
}

}  // namespace

json::OrderedJson to_json(const RecordingStopResult& result) {
  json::OrderedJson out;
  // Missing values are written as null instead of being left out, so the object has the same keys
  // in the same order for each result.
  out["recording_id"] =
      result.recording_id ? json::OrderedJson(*result.recording_id) : json::OrderedJson(nullptr);
  out["bytes"] = result.bytes;
  out["duration_secs"] = result.duration_secs;
  out["backend_response"] =
      result.backend_response ? json::to_ordered(*result.backend_response) : json::OrderedJson(nullptr);
  out["mock"] = result.mock;
  return out;
}

Result<std::optional<std::string>> begin_recording_workflow(const state::AppHandle& app) {
  state::AppState& state = *app;
  // The permit is a local that lives until the return, so the whole start runs under it, including
  // the clean-up after a refusal.
  auto permit = try_begin_recording_operation(state.recording_operations);
  if (!permit.ok()) return Err{permit.error()};
  {
    // The lock is released at the end of this block, since the slot is locked again further down
    // in the same call.
    auto slot = state.recording_session.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    if (slot.value()->has_value()) return Err{std::string(kRecordingAlreadyActive)};
  }
  const std::string workflow_id = ids::new_uuid_v4();
  const std::uint64_t max_seconds = read_recording_max_seconds(state);
  // Done before the session is stored, so a failure here leaves the slot empty.
  auto remembered = remember_target_window(state, workflow_id);
  if (!remembered.ok()) return Err{remembered.error()};
  const std::optional<platform::WindowHandle> target_window = remembered.value();
  state::RecordingSession session{std::nullopt, std::nullopt, std::string(state::kDualMode), std::nullopt,
                                  workflow_id};
  {
    auto slot = state.recording_session.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    *slot.value() = session;
  }
  auto context = state::dictation_context_state(state);
  // The context has to belong to the new workflow id before a prefetch for that id can begin.
  context_capture::reset_dictation_context_session(context, workflow_id);
  auto client = context_capture::clone_service_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  logger()->info("Context prefetch begin | workflow_id={} | mode=dual | profile_id=None", workflow_id);
  auto begun =
      context_capture::begin_context_prefetch(client.value(), workflow_id, state::kDualMode, std::nullopt);
  if (!begun.ok()) {
    const std::string message = std::string(kContextBeginFailedPrefix) + begun.failure().text();
    // The two false flags say that no audio was saved and no history row was written.
    emit_recording_error(state, "dictation", message, workflow_id, false, false);
    (void)update_recording_state(state, state::RecordingState::error);
    // A lock failure is passed over here so that the caller receives the message about the
    // context.
    if (auto slot = state.recording_session.lock(); slot.ok()) slot.value()->reset();
    context_capture::clear_dictation_context_session(context, workflow_id);
    return Err{message};
  }
  // Audio starts only after the service has accepted the context, so a refusal there never starts
  // the audio threads.
  auto audio = audio::start_audio_threads(state.audio, 16000, 1);
  if (!audio.ok()) {
    emit_recording_error(state, "audio", audio.error(), workflow_id, false, false);
    (void)update_recording_state(state, state::RecordingState::error);
    auto slot = state.recording_session.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    slot.value()->reset();
    context_capture::clear_dictation_context_session(context, workflow_id);
    return Err{audio.error()};
  }
  // The hook is optional, and calling an empty std::function would throw. It runs once the audio
  // has started, so a failed audio start leaves no prefetch behind.
  if (state.hooks.spawn_context_prefetch) {
    state.hooks.spawn_context_prefetch(workflow_id, state::kDualMode, std::nullopt, target_window);
  }
  start_dictation_warm_up(state.tasks);
  start_recording_watchdog(app, workflow_id, max_seconds);
  (void)request_speechmike_led(state, true);
  // Set last, so the recording state is not announced before the audio threads and the watchdog
  // have been started.
  auto updated = update_recording_state(state, state::RecordingState::recording);
  if (!updated.ok()) return Err{updated.error()};
  return session.recording_id;
}

Result<RecordingStopResult> finish_recording_workflow(
    std::optional<std::uint64_t> profile_id, const state::AppHandle& app,
    const std::optional<std::string>& expected_workflow_id) {
  state::AppState& state = *app;
  auto taken = take_recording(state, expected_workflow_id, nullptr,
                              [&state] { (void)request_speechmike_led(state, false); });
  if (!taken.ok()) return Err{taken.error()};
  // Session and capture are moved out of `taken`, which must not be read afterwards. The lambda
  // below refers to `rec` and `state` on this stack frame, so it has to run before this function
  // returns.
  StoppedRecording rec =
      prepare_stopped_recording(state, std::move(taken.value().session), std::move(taken.value().capture));
  return run_finish_guarded(state, rec, profile_id,
                            [&] { return transcribe_and_record(state, rec, profile_id); });
}

Result<json::OrderedJson> start_recording_workflow(const state::AppHandle& app) {
  auto started = begin_recording_workflow(app);
  if (!started.ok()) return Err{started.error()};
  json::OrderedJson out;
  out["recording_id"] = started.value() ? json::OrderedJson(*started.value()) : json::OrderedJson(nullptr);
  return out;
}

Result<json::OrderedJson> stop_recording_workflow(const state::AppHandle& app,
                                                  std::optional<std::uint64_t> profile_id) {
  // The stop command names no workflow, so it passes none as the expected id.
  auto finished = finish_recording_workflow(profile_id, app, std::nullopt);
  if (!finished.ok()) return Err{finished.error()};
  return to_json(finished.value());
}

}  // namespace vellorand::dictation
