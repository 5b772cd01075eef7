// Finishing a voice dictation: the capture stop, the minimum-length gate, the upload, the reply, the
// microphone notices, the insertion, the events, telemetry, the history row and the settle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vellorand::dictation {

inline constexpr std::string_view kTranscriptionResultEvent = "transcription_result";

// The service's reply (or the mock reply), the skipped payload of a recording too short to upload, or
// an error text.
Result<json::Json> finish_voice_transcription(const state::AppHandle& app,
                                              const std::optional<std::string>& expected_workflow_id);

}  // namespace vellorand::dictation
