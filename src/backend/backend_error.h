// The one form every failure of a service call takes: `BackendError`, and the request failure that
// carries it back to the caller. Each mapper logs its own line under "app_lib::backend".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorand::backend {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct BackendError {
  std::string type;  // "backend_response", "request_error" or "timeout"
  std::optional<std::uint16_t> status;
  std::optional<std::string> message;
  std::optional<std::string> request_id;

  // {"message":…,"request_id":…,"status":…,"type":…}: compact, members in this order, nulls written.
  std::string to_json_text() const;
};

std::string backend_error_json(std::string_view type, const std::optional<std::string>& message,
                               std::optional<std::uint16_t> status,
                               const std::optional<std::string>& request_id);

// What a service request gives instead of a reply. Its display text (`text()`) is the error text a
// service command hands to the front-end, for both kinds.
struct RequestFailure {
  enum class Kind { transport, response };
  Kind kind = Kind::transport;
  BackendError error;

  std::string text() const { return error.to_json_text(); }
};

// A reply outside 200..299. `body` is the reply read as text (empty when it could not be read).
RequestFailure backend_response_error(std::uint16_t status, std::string_view body, const HeaderList& headers);
// A request that could not be made, sent or completed, or whose reply could not be decoded.
RequestFailure backend_request_error(std::string_view message);
// A local file to be uploaded could not be read (the operating system's text).
RequestFailure read_error_to_request_error(std::string_view message);
// A reply body read as text that is not JSON (the parser's text).
RequestFailure decode_error_to_request_error(std::string_view message);
// The recording upload's mapper: "timeout" when the failure was a time-out, else as backend_request_error.
RequestFailure classify_request_error(std::string_view message, bool timed_out);

// The trimmed string `detail` of a JSON object body, when there is a non-blank one. Logs nothing.
std::optional<std::string> error_detail_from_body(std::string_view body);

}  // namespace vellorand::backend
