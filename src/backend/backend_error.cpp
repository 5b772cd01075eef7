/*
 * Turns failed exchanges into RequestFailure values and these into JSON text. A rejected reply
 * goes through backend_response_error, which draws a message from the body and an id from the
 * headers; the other failures end in backend_request_error or classify_request_error and carry
 * only a type and a message. Building a failure writes to the log, so a caller should map each
 * failure once. error_detail_from_body stands apart and only parses.
 */
#include "backend/backend_error.h"

#include <algorithm>
#include <cstdio>

#include "backend/http_status.h"
#include "base/debug_text.h"
#include "base/env.h"
#include "base/json_io.h"
#include "base/log.h"

namespace vellorand::backend {
namespace {

// Counted in bytes after trimming, not in characters: a plain body of 280 bytes is kept as the
// message, one of 281 is dropped.
constexpr std::size_t kMaxPlainMessageBytes = 280;

auto logger() {
  return log::get("app_lib::backend");
}

// Status and request id stay empty even when a reply did arrive but its body could not be decoded.
RequestFailure transport(std::string type, std::string_view message) {
  return {RequestFailure::Kind::transport,
          BackendError{std::move(type), std::nullopt, std::string(message), std::nullopt}};
}

bool is_visible_ascii_or_tab(std::string_view text) {
  // Line breaks and bytes from 0x80 up fail, and so does non-ASCII UTF-8; an empty value passes.
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Replies are not records: a lenient parse, as the service meant them; anything unreadable is null.
json::Json parse_or_null(std::string_view text) {
  // Null can stand for a parse failure because both callers go on only with an object.
  try {
    return json::parse_lenient(text);
  } catch (const json::JsonError&) {
    return nullptr;
  }
}

std::optional<std::string> message_from_body(std::string_view body) {
  const std::string_view trimmed = env::trim_unicode(body);
  if (trimmed.empty()) return std::nullopt;
  const json::Json parsed = parse_or_null(trimmed);
  if (parsed.is_object()) {
    // The first key that holds a string wins, so {"detail":[1],"error":"busy"} gives "busy". That
    // string is neither trimmed nor limited in length. When no key fits, the body text itself
    // serves as the message if it is short enough.
    for (const char* key : {"detail", "message", "error"}) {
      const auto it = parsed.find(key);
      if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
  }
  if (trimmed.size() <= kMaxPlainMessageBytes) return std::string(trimmed);
  return std::nullopt;
}

}  // namespace

std::string backend_error_json(std::string_view type, const std::optional<std::string>& message,
                               std::optional<std::uint16_t> status,
                               const std::optional<std::string>& request_id) {
  json::Json out = json::Json::object();  // sorted keys: message, request_id, status, type
  out["message"] = message ? json::Json(*message) : json::Json(nullptr);
  out["request_id"] = request_id ? json::Json(*request_id) : json::Json(nullptr);
  out["status"] = status ? json::Json(*status) : json::Json(nullptr);
  out["type"] = std::string(type);
  return json::to_text(out);
}

std::string BackendError::to_json_text() const {
  return backend_error_json(type, message, status, request_id);
}

RequestFailure backend_response_error(std::uint16_t status, std::string_view body,
                                      const HeaderList& headers) {
  const std::optional<std::string> message = message_from_body(body);
  std::optional<std::string> request_id;
  for (const auto& [name, value] : headers) {
    // HTTP header names ignore case, so "X-Request-Id" matches too. When its value is refused the
    // loop still ends, and the id stays absent.
    if (env::ascii_lower(name) != "x-request-id") continue;
    if (is_visible_ascii_or_tab(value)) request_id = value;
    break;  // only the first one counts
  }
  logger()->error("Backend response error status={} request_id={} message={}", status_with_reason(status),
                  debug_text::debug_optional(request_id), debug_text::debug_optional(message));
  return {RequestFailure::Kind::response, BackendError{"backend_response", status, message, request_id}};
}

RequestFailure backend_request_error(std::string_view message) {
  logger()->error("Backend request error: {}", message);
  return transport("request_error", message);
}

RequestFailure read_error_to_request_error(std::string_view message) {
  return backend_request_error(message);
}

RequestFailure decode_error_to_request_error(std::string_view message) {
  return backend_request_error(message);
}

RequestFailure classify_request_error(std::string_view message, bool timed_out) {
  // backend_request_error logs its own line, so returning here keeps the failure from being logged
  // twice.
  if (!timed_out) return backend_request_error(message);
  logger()->error("Backend request timed out: {}", message);
  return transport("timeout", message);
}

std::optional<std::string> error_detail_from_body(std::string_view body) {
  const json::Json parsed = parse_or_null(body);
  if (!parsed.is_object()) return std::nullopt;
  const auto it = parsed.find("detail");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = env::trim_unicode(it->get_ref<const std::string&>());
  // A blank detail counts as none, which lets login_error_message go on to the body text.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace vellorand::backend
