// The dual dictation: recorded and transcribed like a voice dictation under the dual profile, kept in the
// history, nothing inserted; the service's answer goes back to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_io.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vellorand::dictation {

struct RecordingStopResult {
  std::optional<std::string> recording_id;
  std::uint64_t bytes = 0;
  double duration_secs = 0.0;
  std::optional<json::Json> backend_response;
  bool mock = false;
};
json::OrderedJson to_json(const RecordingStopResult& result);

// The session's recording id (never filled), or the start's error text.
Result<std::optional<std::string>> begin_recording_workflow(const state::AppHandle& app);

Result<RecordingStopResult> finish_recording_workflow(std::optional<std::uint64_t> profile_id,
                                                      const state::AppHandle& app,
                                                      const std::optional<std::string>& expected_workflow_id);

// Commands: {"recording_id": null}, and the stop result.
Result<json::OrderedJson> start_recording_workflow(const state::AppHandle& app);
Result<json::OrderedJson> stop_recording_workflow(const state::AppHandle& app,
                                                  std::optional<std::uint64_t> profile_id);

}  // namespace vellorand::dictation
