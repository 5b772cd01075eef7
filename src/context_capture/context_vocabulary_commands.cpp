/*
 * Sends the context vocabulary commands to the service. Each command hands run_command a callable
 * that makes one request; run_command settles the mock case and the client copy, then turns the
 * RequestResult into the command's Result. The request functions take a ready client instead, so a
 * caller that already has one can use them without the mock switch or the lock. Nothing is kept
 * here between calls.
 */
#include "context_capture/context_vocabulary_commands.h"

#include <utility>

namespace vellorand::context_capture {
namespace {

using backend::BackendClient;
using backend::HttpMethod;
using backend::RequestResult;

// The callable runs at most once and before this returns, which is why the commands' lambdas may
// capture their parameters by reference.
template <class Send>
Result<json::Json> run_command(const backend::ServiceCommandState& state, Send&& send) {
  // Tested before the client is cloned, so the mock answer does not depend on the backend lock.
  if (state.mock_backend) return mock_context_vocabulary();
  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  return send(*client).into_result();
}

}  // namespace

json::Json mock_context_vocabulary() {
  // The answer is fixed: after set_context_settings turns enabled off, the mock still reports
  // true.
  return json::Json{
      {"settings", {{"enabled", true}, {"mode", "review"}}},
      {"state", {{"active_document", nullptr}, {"terms", json::Json::array()}, {"version", 2}}},
      {"updated_at", nullptr},
  };
}

RequestResult get_context_vocabulary_request(const BackendClient& client) {
  return backend::request_json(client, HttpMethod::get, "/me/context");
}

RequestResult add_context_terms_request(const BackendClient& client, const std::vector<std::string>& values,
                                        const std::string& kind) {
  return backend::request_json(client, HttpMethod::post, "/me/context/terms",
                               json::Json{{"kind", kind}, {"values", values}});
}

RequestResult delete_context_term_request(const BackendClient& client, std::string_view term_id) {
  // The id is encoded before it joins the path, since a raw slash or question mark in it would
  // change which resource the URL names.
  return backend::request_json(client, HttpMethod::del,
                               "/me/context/terms/" + backend::encode_path_segment(term_id));
}

Result<json::Json> get_context_vocabulary(const backend::ServiceCommandState& state) {
  return run_command(state, get_context_vocabulary_request);
}

Result<json::Json> set_context_settings(const backend::ServiceCommandState& state, bool enabled,
                                        const std::string& mode) {
  return run_command(state, [&](const BackendClient& client) {
    return backend::request_json(client, HttpMethod::put, "/me/context/settings",
                                 json::Json{{"enabled", enabled}, {"mode", mode}});
  });
}

Result<json::Json> add_context_terms(const backend::ServiceCommandState& state,
                                     const std::vector<std::string>& values, const std::string& kind) {
  return run_command(
      state, [&](const BackendClient& client) { return add_context_terms_request(client, values, kind); });
}

Result<json::Json> set_context_term_status(const backend::ServiceCommandState& state,
                                           const std::vector<std::string>& ids, const std::string& status) {
  return run_command(state, [&](const BackendClient& client) {
    // Both endpoints take the same ids body, so only the path depends on the status; "Accepted"
    // with a capital, for instance, goes to reject.
    const char* path = status == "accepted" ? "/me/context/terms/accept" : "/me/context/terms/reject";
    return backend::request_json(client, HttpMethod::post, path, json::Json{{"ids", ids}});
  });
}

Result<json::Json> delete_context_term(const backend::ServiceCommandState& state,
                                       const std::string& term_id) {
  return run_command(
      state, [&](const BackendClient& client) { return delete_context_term_request(client, term_id); });
}

}  // namespace vellorand::context_capture
