#include "backend/service_info.h"

#include "backend/http_status.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"

namespace vellorand::backend {
namespace {

auto command_log() {
  return log::get("app_lib::commands");
}

RequestResult get(const BackendClient& client, const char* path, ReplyForm form) {
  DirectRequest request;
  request.path = path;
  request.form = form;
  return send_request(client, request);
}

// The frame shared by the four state-bound commands.
template <class Send>
Result<json::Json> run_command(const ServiceCommandState& state, const char* debug_line, json::Json (*mock)(),
                               Send&& send) {
  if (debug_line != nullptr) command_log()->debug("{}", debug_line);
  if (state.mock_backend) return mock();
  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  return send(*client).into_result();
}

RequestResult list_profiles(const BackendClient& client) {
  const HttpOutcome outcome = client.http().perform(
      HttpRequest{HttpMethod::get, client.base_url() + "/profiles", apply_default_headers(client),
                  std::nullopt, client.timeouts().standard});
  if (outcome.sent() && (outcome.response->status < 200 || outcome.response->status >= 300)) {
    const std::size_t body_len = outcome.error ? 0 : utf8::lossy(outcome.response->body).size();
    log::get("app_lib::backend")
        ->error("Backend list_profiles failed status={} body_len={}",
                status_with_reason(outcome.response->status), body_len);
  }
  RequestResult result = handle_reply(outcome, ReplyForm::standard);
  if (result.ok() && !result.value().is_array()) {
    return backend_request_error("error decoding response body: " +
                                 json::try_read<std::vector<json::Json>>(result.value()).error());
  }
  return result;
}

}  // namespace

json::Json list_profiles_mock_answer() {
  return json::Json::array(
      {{{"id", 1}, {"name", "Mock Profile A"}}, {{"id", 2}, {"name", "Mock Profile B"}}});
}
json::Json default_dictation_profile_mock_answer() {
  return {{"profile", nullptr}, {"status", "unset"}};
}
json::Json health_check_mock_answer() {
  return {{"mock", true}, {"status", "ok"}};
}
json::Json version_mock_answer() {
  return {{"mock", true}, {"version", "mock-backend-v0.0.0"}};
}

RequestResult get_backend_version(const BackendClient& client) {
  return get(client, "/version", ReplyForm::text_first);
}

Result<json::Json> backend_list_profiles(const ServiceCommandState& state) {
  return run_command(state, "backend_list_profiles requested", list_profiles_mock_answer, list_profiles);
}

Result<json::Json> backend_get_default_dictation_profile(const ServiceCommandState& state) {
  return run_command(state, nullptr, default_dictation_profile_mock_answer, [](const BackendClient& client) {
    return get(client, "/profiles/default", ReplyForm::standard);
  });
}

Result<json::Json> backend_health_check(const ServiceCommandState& state) {
  return run_command(
      state, "backend_health_check requested", health_check_mock_answer,
      [](const BackendClient& client) { return get(client, "/health", ReplyForm::text_first); });
}

Result<json::Json> backend_get_version(const ServiceCommandState& state) {
  return run_command(state, "backend_get_version requested", version_mock_answer, get_backend_version);
}

Result<json::Json> backend_get_version_for_url(const std::string& base_url,
                                               std::chrono::milliseconds timeout) {
  command_log()->debug("backend_get_version_for_url requested");
  const std::string_view trimmed = env::trim_unicode(base_url);
  if (trimmed.empty()) return Err{"base_url is required"};
  const HttpClient own_client;  // the stored configuration must not travel with this request
  const HttpOutcome outcome = own_client.perform(
      HttpRequest{HttpMethod::get, normalize_base_url(trimmed) + "/version", {}, std::nullopt, timeout});
  return handle_reply(outcome, ReplyForm::text_first).into_result();
}

}  // namespace vellorand::backend
