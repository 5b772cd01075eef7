// A user's correction of a transcription turned into a suggested instruction by the service.
#pragma once

#include <optional>
#include <string>

#include "backend/command_frame.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

// `backend_generate_feedback_instruction`. Mock back-end: a fixed suggestion in French (no lock, no
// workflow id, nothing sent). Otherwise POST /actions/feedback/generate-instruction with
// {"corrected_text", "original_text_snippet", "user_correction_comment"} (absent texts as null) and
// a fresh `x-workflow-id`; a reply outside 2xx logs "Backend generate_feedback_instruction failed
// status=…". The reply's JSON value unchanged, "lock", or the `BackendError` JSON text.
Result<json::Json> backend_generate_feedback_instruction(
    const ServiceCommandState& state, const std::optional<std::string>& original_text_snippet,
    const std::optional<std::string>& corrected_text, const std::string& user_correction_comment);

json::Json feedback_instruction_mock_answer();

}  // namespace vellorand::backend
