#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_service/http_message.h"

namespace vellorand::fake_service {

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;          // "HTTP/1.1"
  std::vector<Header> headers;  // in arrival order, names as written
};

// Parses a request head (request line and header lines, without the blank line that ends it).
// Gives nullopt and fills `error` for a head that is not HTTP/1.x.
std::optional<RequestHead> parse_request_head(std::string_view head, std::string& error);

// application/x-www-form-urlencoded pairs in order ("+" is a space, %XX decoded).
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

std::string percent_decode(std::string_view text, bool plus_is_space);

// Parameters of a header value such as `form-data; name="file"; filename="a\"b.ogg"`: the leading
// token is skipped, names are lower-cased, quoted values have their quoted-pairs undone.
std::vector<std::pair<std::string, std::string>> parse_header_params(std::string_view value);

// Splits a multipart/form-data body. Gives nullopt when the content type is not multipart or
// the body is not well formed under its boundary.
std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view content_type,
                                                          std::string_view body);

}  // namespace vellorand::fake_service
