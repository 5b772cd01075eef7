// The record of the recording in progress and the recording state the windows show. The operations on
// them (taking the session, changing the state, the final settle) are in recording_state.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "base/result.h"
#include "platform/window_system.h"

namespace vellorand::state {

inline constexpr std::string_view kVoiceMode = "voice";
inline constexpr std::string_view kDualMode = "dual";

struct RecordingSession {
  std::optional<std::uint64_t> profile_id;              // voice start only
  std::optional<platform::WindowHandle> target_window;  // voice start only: the insertion target
  std::string mode;                                     // "voice" or "dual"
  std::optional<std::string> recording_id;              // no start fills it
  std::optional<std::string> workflow_id;
};

enum class RecordingState { idle, recording, processing, error };

std::string_view recording_state_name(RecordingState state);
// Exact wire names; everything else (also "idle" and "") is idle.
RecordingState recording_state_from_text(std::string_view text);

// {"state", "timestamp_ms"}; fails with "clock" for a time before the Unix epoch.
Result<json::OrderedJson> recording_event_json(RecordingState state,
                                               std::chrono::system_clock::time_point now);

}  // namespace vellorand::state
