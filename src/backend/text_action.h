// The text action: a text and a service profile sent to POST /actions/text for the service's rewrite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "backend/request.h"

namespace vellorand::backend {

// `run_text_action`: body {"profile_id", "text"}, the default headers with `x-workflow-id`, the
// text-action time-out (300 s), standard reply handling; the reply's JSON value unchanged. A time-out
// is a "request_error". Blocks the calling task; takes no lock.
RequestResult run_text_action(const BackendClient& client, const std::optional<std::string>& workflow_id,
                              std::uint64_t profile_id, const std::string& text);

// {"mock": true, "profile_id": id, "result": "Mock text action", "text": text}
json::Json text_action_mock_answer(std::uint64_t profile_id, const std::string& text);

// Command `backend_run_text_action` (`profileId`, `text`): the mock answer with the mock back-end on;
// otherwise a copy of the client under the lock ("lock" when poisoned), a new workflow id, and the
// reply unchanged or the `BackendError` JSON text.
Result<json::Json> backend_run_text_action(const ServiceCommandState& state, std::uint64_t profile_id,
                                           const std::string& text);

}  // namespace vellorand::backend
