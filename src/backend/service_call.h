// Pieces shared by the service commands that shape their own requests: the request with the
// program's headers, the error line some of them write for a reply outside 200..299, and the frame
// (mock answer, `backend` lock, copy of the client) they all run through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "backend/http_client.h"
#include "backend/request.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

// base URL + path, the headers of `build_request_headers` (with `x-workflow-id` when given), a JSON
// body (content-type first) when given, the client's standard time-out.
HttpRequest service_request(const BackendClient& client, HttpMethod method, std::string_view path,
                            const std::optional<json::Json>& body = std::nullopt,
                            const std::optional<std::string>& workflow_id = std::nullopt);

// Sends `request` on the client's HTTP client and reads the reply in `form`. When `operation` is
// not empty, a reply outside 200..299 whose body could be read first logs, at error level under
// "app_lib::backend", "Backend <operation> failed status=<code reason> body_len=<bytes>".
RequestResult perform_logged(const BackendClient& client, const HttpRequest& request,
                             std::string_view operation, ReplyForm form = ReplyForm::standard);

// The frame of a service command after its arguments and debug line: the mock answer when the mock
// back-end is on (no lock, nothing sent); else a copy of the stored client taken under the `backend`
// lock ("lock" when poisoned) and released before `send` runs; the reply's JSON value or the
// `BackendError` JSON text.
template <class Mock, class Send>
Result<json::Json> run_service_command(const ServiceCommandState& state, Mock&& mock, Send&& send) {
  if (state.mock_backend) return std::forward<Mock>(mock)();
  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  return std::forward<Send>(send)(client.value()).into_result();
}

}  // namespace vellorand::backend
