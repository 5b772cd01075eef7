// The shared machinery every recording workflow runs through: the recording-operations lock, the session
// slot, the recording state with its `recording_state` event, the `recording_error` event and the final
// settle. Lock order: the operations lock first, then at most one short lock at a time, never across a
// request or a wait.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "base/result.h"
#include "recording_operations/recording_operations_lock.h"
#include "state/app_state.h"
#include "state/recording_session.h"

namespace vellorand::dictation {

inline constexpr std::string_view kRecordingStateEvent = "recording_state";
inline constexpr std::string_view kRecordingErrorEvent = "recording_error";
inline constexpr std::string_view kOperationInProgress = "recording operation in progress";
inline constexpr std::string_view kRecordingAlreadyActive = "recording already active";
inline constexpr std::string_view kRecordingNotActive = "recording not active";
inline constexpr std::string_view kRecordingSessionChanged = "recording session changed";
inline constexpr std::string_view kLockText = "lock";

using OperationPermit = recording_operations::RecordingOperationsLock::Permit;

// Without waiting; "recording operation in progress" when held.
Result<OperationPermit> try_begin_recording_operation(recording_operations::RecordingOperationsLock& lock);
OperationPermit lock_recording_operations(recording_operations::RecordingOperationsLock& lock);

// Takes the session out of the slot ("lock", "recording not active", "recording session changed").
Result<state::RecordingSession> check_recording_session(
    state::AppState& state, const std::optional<std::string>& expected_workflow_id);

// A session is in the slot; a poisoned slot counts as not active.
bool is_recording_active(state::AppState& state);

// Stores the state and emits `recording_state` to all windows, then to "badge" and "main". Fails with
// "lock", "clock" or the first emit's error.
Result<void> update_recording_state(state::AppState& state, state::RecordingState next);

// `recording_error` to all windows, then "badge", then "main"; never fails.
void emit_recording_error(state::AppState& state, std::string_view source, std::string_view message,
                          const std::optional<std::string>& workflow_id, bool audio_saved,
                          bool history_recorded);

// The last step of a workflow: leaves the state alone when a newer recording is active, else the LED off
// and the final state.
Result<void> settle_recording_state(state::AppState& state, state::RecordingState final_state);

// The LED request; the result is the device's.
Result<void> request_speechmike_led(state::AppState& state, bool on);

// Commands.
Result<json::Json> set_recording_state(state::AppState& state, std::string_view value);
Result<json::OrderedJson> get_recording_state(state::AppState& state);

}  // namespace vellorand::dictation
