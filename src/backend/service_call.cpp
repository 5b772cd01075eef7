#include "backend/service_call.h"

#include "backend/http_status.h"
#include "base/log.h"
#include "base/utf8.h"

namespace vellorand::backend {

HttpRequest service_request(const BackendClient& client, HttpMethod method, std::string_view path,
                            const std::optional<json::Json>& body,
                            const std::optional<std::string>& workflow_id) {
  HttpRequest request;
  request.method = method;
  request.url = client.base_url() + std::string(path);
  request.headers = build_request_headers(client, workflow_id);
  if (body) {
    request.headers.insert(request.headers.begin(), {"content-type", "application/json"});
    request.body = json::to_text(*body);
  }
  request.timeout = client.timeouts().standard;
  return request;
}

RequestResult perform_logged(const BackendClient& client, const HttpRequest& request,
                             std::string_view operation, ReplyForm form) {
  const HttpOutcome outcome = client.http().perform(request);
  if (!operation.empty() && outcome.sent() &&
      (outcome.response->status < 200 || outcome.response->status >= 300)) {
    // Read text-first, an unreadable body fails before the status is looked at: no line then.
    if (!(outcome.error && form == ReplyForm::text_first)) {
      const std::size_t body_len = outcome.error ? 0 : utf8::lossy(outcome.response->body).size();
      log::get("app_lib::backend")
          ->error("Backend {} failed status={} body_len={}", operation,
                  status_with_reason(outcome.response->status), body_len);
    }
  }
  return handle_reply(outcome, form);
}

}  // namespace vellorand::backend
