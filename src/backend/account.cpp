/*
 * Turns three account commands into HTTP exchanges and hands back either JSON or an error text.
 * The login-code request is built from its arguments alone, on an HttpClient made for that one
 * call, and a rejected reply is worded by login_error_message. The two device commands start from
 * the service state instead and send through service_request and perform_logged, so a failed
 * exchange in the ticket command comes back as the JSON text of a BackendError. Only the
 * revocation has a mock branch.
 */
#include "backend/account.h"

#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "backend/http_status.h"
#include "backend/service_call.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"

namespace vellorand::backend {
namespace {

// Absent and blank values both become JSON null, so the key itself is still sent: " Laptop " goes
// out as "Laptop", "   " as null.
json::Json trimmed_or_null(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  const std::string_view trimmed = env::trim_unicode(*value);
  if (trimmed.empty()) return nullptr;
  return std::string(trimmed);
}

}  // namespace

std::string login_error_message(std::uint16_t status, std::string_view body) {
  // The order matters: {"detail":" Too many "} gives "Too many", while a JSON body without a
  // usable detail falls through and is returned as raw text. The status is named only when the
  // body is blank.
  if (auto detail = error_detail_from_body(body)) return std::move(*detail);
  const std::string_view trimmed = env::trim_unicode(body);
  if (!trimmed.empty()) return std::string(trimmed);
  return "Login request failed with HTTP " + status_with_reason(status);
}

Result<json::Json> request_account_login_code(const std::string& base_url, const std::string& email,
                                              const std::optional<std::string>& device_label,
                                              const std::optional<std::string>& platform,
                                              std::chrono::milliseconds timeout) {
  const std::string_view trimmed_email = env::trim_unicode(email);
  if (trimmed_email.empty()) return Err{"Email is required"};
  const json::Json body{{"device_label", trimmed_or_null(device_label)},
                        {"email", std::string(trimmed_email)},
                        {"platform", trimmed_or_null(platform)}};

  // A public endpoint: the stored credential and device identity must not travel with this request.
  const HttpClient own_client;
  const HttpOutcome outcome = own_client.perform(
      HttpRequest{HttpMethod::post, normalize_base_url(base_url) + "/public/account-login-requests",
                  HeaderList{{"content-type", "application/json"}}, json::to_text(body), timeout});
  if (outcome.error) return Err{outcome.error->message};
  // The response is dereferenced below, so an outcome with neither an error nor a response has to
  // end here.
  if (!outcome.response) return Err{"the request was not sent"};
  const std::string text = utf8::lossy(outcome.response->body);
  const std::uint16_t status = outcome.response->status;
  if (status < 200 || status >= 300) return Err{login_error_message(status, text)};
  try {
    return json::parse_lenient(text);
  } catch (const json::JsonError& e) {
    return Err{e.what()};
  }
}

Result<json::Json> revoke_current_device_token(const ServiceCommandState& state) {
  log::get("app_lib::commands")->debug("revoke_current_device_token requested");
  return run_service_command(
      state,
      [] {
        return json::Json{{"mock", true}, {"status", "revoked"}};
      },
      [](const BackendClient& client) {
        return perform_logged(client, service_request(client, HttpMethod::del, "/me/device-token"), "",
                              ReplyForm::text_first);
      });
}

Result<json::Json> create_remote_dictation_listener_ticket(const ServiceCommandState& state) {
  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  RequestResult reply = perform_logged(
      *client, service_request(*client, HttpMethod::post, "/remote-dictations/listener-ticket"), "",
      ReplyForm::text_first);
  if (!reply.ok()) return Err{reply.failure().text()};
  const json::Json& value = reply.value();
  // get_ref throws on a value that is not a string, so is_string must be tested before it. A reply
  // such as [] or {"ticket": 7} falls through to the error below.
  if (value.is_object()) {
    const auto ticket = value.find("ticket");
    if (ticket != value.end() && ticket->is_string() &&
        !env::trim_unicode(ticket->get_ref<const std::string&>()).empty())
      return *ticket;
  }
  // Building this failure also writes an error line to the log.
  return Err{backend_request_error("listener ticket missing from backend response").text()};
}

}  // namespace vellorand::backend
