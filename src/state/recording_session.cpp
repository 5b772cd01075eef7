/*
 * Maps the recording state to and from its wire names and builds the timestamped payload that
 * reports it.
 */
#include "state/recording_session.h"

#include <chrono>

namespace vellorand::state {

std::string_view recording_state_name(RecordingState state) {
  switch (state) {
    case RecordingState::recording:
      return "recording";
    case RecordingState::processing:
      return "processing";
    case RecordingState::error:
      return "error";
    case RecordingState::idle:
      // Leaves the switch, so idle shares the return below with a value outside the enumerators.
      break;
  }
  return "idle";
}

RecordingState recording_state_from_text(std::string_view text) {
  if (text == "recording") return RecordingState::recording;
  if (text == "processing") return RecordingState::processing;
  if (text == "error") return RecordingState::error;
  return RecordingState::idle;
}

Result<json::OrderedJson> recording_event_json(RecordingState state,
                                               std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // A negative count would wrap in the unsigned cast below: -1 ms would become
  // 18446744073709551615.
  if (since_epoch.count() < 0) return Err{"clock"};
  // Truncates to whole milliseconds: 1.9 ms after the epoch gives 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  json::OrderedJson event;
  event["state"] = std::string(recording_state_name(state));
  event["timestamp_ms"] = static_cast<std::uint64_t>(ms);
  return event;
}

}  // namespace vellorand::state
