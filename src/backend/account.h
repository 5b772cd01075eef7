// The account and this device's standing with the service: a login code by e-mail, the revocation
// of the current device token, and a listener ticket for remote dictation.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "backend/command_frame.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

inline constexpr std::chrono::seconds kAccountLoginCodeTimeout{20};

// `request_account_login_code` (`baseUrl`, `email`, `deviceLabel`, `platform`): no state, no mock
// answer, no lock. A blank e-mail fails with "Email is required". POST <normalised baseUrl>
// /public/account-login-requests with {"device_label", "email", "platform"} (trimmed; blank or absent
// as null) on an HTTP client of its own, without any of the program's headers. Every failure is a
// plain text: the HTTP client's or the JSON reader's, else the reply's message (`login_error_message`).
Result<json::Json> request_account_login_code(const std::string& base_url, const std::string& email,
                                              const std::optional<std::string>& device_label,
                                              const std::optional<std::string>& platform,
                                              std::chrono::milliseconds timeout = kAccountLoginCodeTimeout);

// The rejection text of a login-code reply outside 2xx: the trimmed `detail` of a JSON object body,
// else the trimmed body, else "Login request failed with HTTP <code reason>".
std::string login_error_message(std::uint16_t status, std::string_view body);

// `revoke_current_device_token`: debug line, mock answer {"mock": true, "status": "revoked"}, else
// DELETE /me/device-token read text-first. Nothing changes locally.
Result<json::Json> revoke_current_device_token(const ServiceCommandState& state);

// `create_remote_dictation_listener_ticket`: no mock answer (sent with the mock back-end too);
// POST /remote-dictations/listener-ticket, no body, read text-first; the reply's `ticket` string as
// sent (spaces kept) when it is not blank, else a "request_error" "listener ticket missing from
// backend response".
Result<json::Json> create_remote_dictation_listener_ticket(const ServiceCommandState& state);

}  // namespace vellorand::backend
