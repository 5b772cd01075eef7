/*
 * Keeps the session slot, the stored state and the windows in step while a dictation runs. Taking
 * the session empties the slot, which frees it for a newer recording while the older dictation is
 * still being finished; the final settle therefore looks at the slot again before it touches the
 * state. The slot and state locks are released before an event goes out.
 */
#include "dictation/recording_state.h"

#include "base/log.h"

namespace vellorand::dictation {

namespace {
auto logger() {
  return log::get("app_lib::commands");
}
}  // namespace

Result<OperationPermit> try_begin_recording_operation(recording_operations::RecordingOperationsLock& lock) {
  auto permit = lock.try_acquire();
  if (!permit) return Err{std::string(kOperationInProgress)};
  return Result<OperationPermit>(std::move(*permit));
}

OperationPermit lock_recording_operations(recording_operations::RecordingOperationsLock& lock) {
  return lock.acquire();
}

Result<state::RecordingSession> check_recording_session(
    state::AppState& state, const std::optional<std::string>& expected_workflow_id) {
  auto slot = state.recording_session.lock();
  if (!slot.ok()) return Err{std::string(kLockText)};
  auto& session = *slot.value();
  if (!session.has_value()) return Err{std::string(kRecordingNotActive)};
  // Without an expected id whatever session is in the slot is taken. With one, a mismatch returns
  // before anything is moved: if the slot holds "b" and the caller expects "a", the caller gets
  // the error and "b" keeps recording with its watchdog armed.
  if (expected_workflow_id && session->workflow_id != expected_workflow_id) {
    return Err{std::string(kRecordingSessionChanged)};
  }
  state::RecordingSession taken = std::move(*session);
  // Moving from the value leaves the optional engaged, so without this reset is_recording_active
  // would still report a recording.
  session.reset();
  // Its maximum-duration stop has nothing left to stop.
  state.recording_watchdog.disarm();
  return taken;
}

bool is_recording_active(state::AppState& state) {
  auto slot = state.recording_session.lock();
  return slot.ok() && slot.value()->has_value();
}

Result<void> update_recording_state(state::AppState& state, state::RecordingState next) {
  {
    // The inner block ends the lock before the windows are told, since get_recording_state takes
    // the same one.
    auto slot = state.recording_state.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    *slot.value() = next;
  }
  // From here on the new state is already stored: an error below means that the announcement
  // failed, not that the state is unchanged.
  auto event = state::recording_event_json(next, state.clock.system_now());
  if (!event.ok()) return Err{event.error()};
  const json::Json payload = json::Json::parse(event.value().dump());
  if (state.events) {
    // This first emit alone decides the result, and its failure skips the two sends to single
    // windows.
    auto sent = state.events->emit_to_all_windows(kRecordingStateEvent, payload);
    if (!sent.ok()) return Err{sent.error()};
    (void)state.events->emit_to_window("badge", kRecordingStateEvent, payload);
    (void)state.events->emit_to_window("main", kRecordingStateEvent, payload);
  }
  return {};
}

void emit_recording_error(state::AppState& state, std::string_view source, std::string_view message,
                          const std::optional<std::string>& workflow_id, bool audio_saved,
                          bool history_recorded) {
  if (!state.events) return;
  json::Json payload = {{"audio_saved", audio_saved},
                        {"history_recorded", history_recorded},
                        {"message", std::string(message)},
                        {"source", std::string(source)},
                        {"workflow_id", workflow_id ? json::Json(*workflow_id) : json::Json(nullptr)}};
  (void)state.events->emit_to_all_windows(kRecordingErrorEvent, payload);
  (void)state.events->emit_to_window("badge", kRecordingErrorEvent, payload);
  (void)state.events->emit_to_window("main", kRecordingErrorEvent, payload);
}

Result<void> request_speechmike_led(state::AppState& state, bool on) {
  return speechmike::request_speechmike_led(*state.speechmike, on);
}

Result<void> settle_recording_state(state::AppState& state, state::RecordingState final_state) {
  // Held to the end of the function, so that no start that takes this lock can put a session in
  // the slot between the check and the state write.
  OperationPermit permit = lock_recording_operations(state.recording_operations);
  if (is_recording_active(state)) {
    logger()->info("Previous dictation finished while a new recording is active; keeping its state");
    return {};
  }
  (void)request_speechmike_led(state, false);
  return update_recording_state(state, final_state);
}

Result<json::Json> set_recording_state(state::AppState& state, std::string_view value) {
  auto updated = update_recording_state(state, state::recording_state_from_text(value));
  if (!updated.ok()) return Err{updated.error()};
  return json::Json(nullptr);
}

Result<json::OrderedJson> get_recording_state(state::AppState& state) {
  state::RecordingState current;
  {
    // Copied out under the lock, with the event built after it. The time in the answer is that of
    // the query, not of the last change.
    auto slot = state.recording_state.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    current = *slot.value();
  }
  return state::recording_event_json(current, state.clock.system_now());
}

}  // namespace vellorand::dictation
