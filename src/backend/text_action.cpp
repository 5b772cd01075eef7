#include "backend/text_action.h"

#include "base/ids.h"

namespace vellorand::backend {

RequestResult run_text_action(const BackendClient& client, const std::optional<std::string>& workflow_id,
                              std::uint64_t profile_id, const std::string& text) {
  DirectRequest request;
  request.method = HttpMethod::post;
  request.path = "/actions/text";
  request.workflow_id = workflow_id;
  request.json_body = json::to_text(json::Json{{"profile_id", profile_id}, {"text", text}});
  request.timeout = client.timeouts().text_action;
  return send_request(client, request);
}

json::Json text_action_mock_answer(std::uint64_t profile_id, const std::string& text) {
  return json::Json{
      {"mock", true}, {"profile_id", profile_id}, {"result", "Mock text action"}, {"text", text}};
}

Result<json::Json> backend_run_text_action(const ServiceCommandState& state, std::uint64_t profile_id,
                                           const std::string& text) {
  if (state.mock_backend) return text_action_mock_answer(profile_id, text);
  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  return run_text_action(*client, ids::new_uuid_v4(), profile_id, text).into_result();
}

}  // namespace vellorand::backend
