// Forming service requests and reading their replies: headers, URLs, the generic request
// operations, and the two reply-handling forms every service call uses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "backend/http_client.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

// The service's device tokens begin with this; such a credential is sent as a bearer token.
inline constexpr std::string_view kDeviceTokenPrefix = "vello_";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A reply's JSON value, or the request failure that took its place.
class RequestResult {
 public:
  RequestResult(json::Json value) : value_(std::move(value)) {}            // NOLINT: implicit by design
  RequestResult(RequestFailure failure) : failure_(std::move(failure)) {}  // NOLINT

  bool ok() const { return !failure_.has_value(); }
  const json::Json& value() const { return value_; }
  json::Json& value() { return value_; }
  const RequestFailure& failure() const { return *failure_; }
  // The command form: the value, or the failure's `BackendError` JSON text.
  Result<json::Json> into_result() &&;

 private:
  json::Json value_;
  std::optional<RequestFailure> failure_;
};

// Valid header text: every byte a tab or in 0x20..0xFF except 0x7F.
bool is_valid_header_value(std::string_view value);

// The program's request headers in their order: the credential (`authorization` "Bearer …" for a
// device token, else `x-api-key`; none when blank), `x-device-id`, `x-device-platform`,
// `x-device-label`, `x-session-id`, `x-app-version` when present, and `x-workflow-id` last when
// given. A value that is not valid header text is left out.
HeaderList build_request_headers(const BackendClient& client, const std::optional<std::string>& workflow_id);
HeaderList apply_default_headers(const BackendClient& client);

// One path segment built from an outside value (an id, a slug), percent-encoded so that it stays one
// segment: only unreserved characters pass, and a segment of dots is encoded too ("..").
std::string encode_path_segment(std::string_view segment);

// application/x-www-form-urlencoded: pairs joined by "&", a space as "+", other bytes outside
// A-Z a-z 0-9 * - . _ percent-encoded.
std::string form_encode(const QueryPairs& pairs);

// How a reply is read.
enum class ReplyForm {
  standard,    // 2xx: the body decoded as JSON; a body that cannot be read or decoded: request_error
  text_first,  // the body read as text first; 2xx: parsed; a parse failure: decode_error_to_request_error
  upload,      // as standard, but send and 2xx-body failures go through classify_request_error
};
RequestResult handle_reply(const HttpOutcome& outcome, ReplyForm form);

// `request_json`: base URL + path, the default headers, an optional JSON body, the client's time-out,
// standard reply handling.
RequestResult request_json(const BackendClient& client, HttpMethod method, std::string_view path,
                           const std::optional<json::Json>& body = std::nullopt);

// `request_content`: the URL is parsed first (a URL that does not parse fails before sending), the
// pairs are appended to its query in order, the default headers, no body, text-first reply handling.
RequestResult request_content(const BackendClient& client, HttpMethod method, std::string_view path,
                              const QueryPairs& query);

// A request that a caller shapes itself: the dictation context, sync and similar requests.
struct DirectRequest {
  HttpMethod method = HttpMethod::get;
  std::string path;                                  // appended to the base URL as it is
  std::optional<std::string> workflow_id;            // sent as `x-workflow-id`
  std::optional<std::string> json_body;              // compact JSON text (sorted map or ordered record)
  QueryPairs query;                                  // form-encoded onto the URL
  bool read_reply_body = true;                       // false: a 2xx reply gives null and its body is ignored
  std::optional<std::chrono::milliseconds> timeout;  // none: the client's
  ReplyForm form = ReplyForm::standard;
};
RequestResult send_request(const BackendClient& client, const DirectRequest& request);

// The same, also keeping the reply's body text for a caller that reads it strictly (a key given twice
// fails there, where the decoded value keeps one of the two). The text is empty when nothing arrived.
struct RequestWithText {
  RequestResult result;
  std::string body_text;
};
RequestWithText send_request_keeping_text(const BackendClient& client, const DirectRequest& request);

// The URL with the pairs appended to its query, or the URL parser's error text.
Result<std::string> url_with_query(const std::string& url, const QueryPairs& query);

}  // namespace vellorand::backend
