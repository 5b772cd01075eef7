#include "backend/request.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "base/env.h"
#include "base/utf8.h"

namespace vellorand::backend {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void percent_encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

void append_header(HeaderList& headers, std::string name, const std::string& value) {
  if (is_valid_header_value(value)) headers.emplace_back(std::move(name), value);
}

// nlohmann's text without its "[json.exception.parse_error.101] " tag: what was expected, where.
std::string parse_error_text(const json::Json::parse_error& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

bool is_success(std::uint16_t status) {
  return status >= 200 && status < 300;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

HttpRequest make_http_request(HttpMethod method, std::string url, HeaderList headers,
                              std::optional<std::string> json_body, std::chrono::milliseconds timeout) {
  if (json_body) headers.insert(headers.begin(), {"content-type", "application/json"});
  return HttpRequest{method, std::move(url), std::move(headers), std::move(json_body), timeout};
}

}  // namespace

Result<json::Json> RequestResult::into_result() && {
  if (failure_) return Err{failure_->text()};
  return std::move(value_);
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

HeaderList build_request_headers(const BackendClient& client, const std::optional<std::string>& workflow_id) {
  HeaderList headers;
  const std::string_view key = env::trim_unicode(client.api_key());
  if (!key.empty()) {
    if (key.size() >= kDeviceTokenPrefix.size() && key.starts_with(kDeviceTokenPrefix)) {
      append_header(headers, "authorization", "Bearer " + std::string(key));
    } else {
      append_header(headers, "x-api-key", std::string(key));
    }
  }
  const std::pair<const char*, const std::optional<std::string>*> optional_headers[] = {
      {"x-device-id", &client.device_id()},       {"x-device-platform", &client.device_platform()},
      {"x-device-label", &client.device_label()}, {"x-session-id", &client.session_id()},
      {"x-app-version", &client.app_version()},
  };
  for (const auto& [name, value] : optional_headers) {
    if (*value) append_header(headers, name, **value);
  }
  if (workflow_id) append_header(headers, "x-workflow-id", *workflow_id);
  return headers;
}

HeaderList apply_default_headers(const BackendClient& client) {
  return build_request_headers(client, std::nullopt);
}

std::string encode_path_segment(std::string_view segment) {
  const bool only_dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(b) && !only_dots) {
      out += c;
    } else {
      percent_encode_byte(out, b);
    }
  }
  return out;
}

std::string form_encode(const QueryPairs& pairs) {
  auto encode = [](std::string& out, std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
          b == '-' || b == '.' || b == '_') {
        out += c;
      } else if (b == ' ') {
        out += '+';
      } else {
        percent_encode_byte(out, b);
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

Result<std::string> url_with_query(const std::string& url, const QueryPairs& query) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return Err{"out of memory"};
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Err{curl_url_strerror(rc)};
  }
  // The parser only validates and normalises the rest; the query is written here so that its
  // encoding stays exactly form_encode's.
  auto take_part = [&](CURLUPart part) {
    std::string text;
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) == CURLUE_OK && value != nullptr) {
      text = value;
      curl_free(value);
    }
    curl_url_set(handle.get(), part, nullptr, 0);
    return text;
  };
  std::string existing_query = take_part(CURLUPART_QUERY);
  const std::string fragment = take_part(CURLUPART_FRAGMENT);
  char* base = nullptr;
  if (const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_URL, &base, 0); rc != CURLUE_OK) {
    return Err{curl_url_strerror(rc)};
  }
  std::string out = base;
  curl_free(base);
  const std::string added = form_encode(query);
  if (!existing_query.empty() && !added.empty()) existing_query += '&';
  existing_query += added;
  if (!existing_query.empty()) out += "?" + existing_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

RequestResult handle_reply(const HttpOutcome& outcome, ReplyForm form) {
  const bool upload = form == ReplyForm::upload;
  auto transport_failure = [upload](const HttpError& error) {
    return upload ? classify_request_error(error.message, error.timed_out)
                  : backend_request_error(error.message);
  };
  if (!outcome.sent()) {
    return transport_failure(outcome.error.value_or(HttpError{"the request was not sent", false}));
  }
  const HttpResponse& response = *outcome.response;

  if (form == ReplyForm::text_first) {
    if (outcome.error) return backend_request_error(outcome.error->message);
    const std::string text = utf8::lossy(response.body);
    if (!is_success(response.status)) return backend_response_error(response.status, text, response.headers);
    try {
      return json::Json::parse(text);
    } catch (const json::Json::parse_error& e) {
      return decode_error_to_request_error(parse_error_text(e));
    }
  }

  if (!is_success(response.status)) {
    // A body that could not be read counts as empty text.
    return backend_response_error(response.status, outcome.error ? std::string() : utf8::lossy(response.body),
                                  response.headers);
  }
  if (outcome.error) return transport_failure(*outcome.error);
  try {
    return json::Json::parse(response.body);
  } catch (const json::Json::parse_error& e) {
    const std::string message = "error decoding response body: " + parse_error_text(e);
    return upload ? classify_request_error(message, false) : backend_request_error(message);
  }
}

namespace {

std::variant<HttpOutcome, RequestFailure> perform_direct(const BackendClient& client,
                                                         const DirectRequest& request) {
  std::string url = client.base_url() + request.path;
  if (!request.query.empty()) {
    auto with_query = url_with_query(url, request.query);
    if (!with_query.ok()) return backend_request_error(with_query.error());
    url = std::move(with_query).value();
  }
  return client.http().perform(
      make_http_request(request.method, std::move(url), build_request_headers(client, request.workflow_id),
                        request.json_body, request.timeout.value_or(client.timeouts().standard)));
}

RequestResult direct_reply(const HttpOutcome& outcome, const DirectRequest& request) {
  if (!request.read_reply_body && outcome.ok() && is_success(outcome.response->status))
    return json::Json(nullptr);
  return handle_reply(outcome, request.form);
}

}  // namespace

RequestResult send_request(const BackendClient& client, const DirectRequest& request) {
  auto performed = perform_direct(client, request);
  if (auto* failure = std::get_if<RequestFailure>(&performed)) return std::move(*failure);
  return direct_reply(std::get<HttpOutcome>(performed), request);
}

RequestWithText send_request_keeping_text(const BackendClient& client, const DirectRequest& request) {
  auto performed = perform_direct(client, request);
  if (auto* failure = std::get_if<RequestFailure>(&performed)) return {std::move(*failure), {}};
  const HttpOutcome& outcome = std::get<HttpOutcome>(performed);
  return {direct_reply(outcome, request), outcome.response ? outcome.response->body : std::string()};
}

RequestResult request_json(const BackendClient& client, HttpMethod method, std::string_view path,
                           const std::optional<json::Json>& body) {
  DirectRequest request;
  request.method = method;
  request.path = std::string(path);
  if (body) request.json_body = json::to_text(*body);
  return send_request(client, request);
}

RequestResult request_content(const BackendClient& client, HttpMethod method, std::string_view path,
                              const QueryPairs& query) {
  auto url = url_with_query(client.base_url() + std::string(path), query);
  if (!url.ok()) return backend_request_error(url.error());
  const HttpOutcome outcome =
      client.http().perform(make_http_request(method, std::move(url).value(), apply_default_headers(client),
                                              std::nullopt, client.timeouts().standard));
  return handle_reply(outcome, ReplyForm::text_first);
}

}  // namespace vellorand::backend
