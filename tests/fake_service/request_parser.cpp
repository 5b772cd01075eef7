/*
 * Turns the raw text of an HTTP request into structured values: the head with its headers, decoded
 * form pairs, header parameters and multipart parts. The parsers keep no state between calls and
 * copy what they return out of the caller's text. Request headers and part headers go through the
 * same line check, and the multipart parser takes its boundary from the header-parameter parser. A
 * malformed head or multipart body is refused as a whole, while form text and header parameters
 * are read leniently.
 */
#include "fake_service/request_parser.h"

#include <string.h>

#include <algorithm>
#include <cctype>

namespace vellorand::fake_service {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 0x7F.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

// Where `needle` first occurs in `text` at or after `from`. memmem: an uploaded recording is searched for
// its closing delimiter, and a byte-by-byte search of it was most of the time this service spent on one.
std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from) {
  // Beyond the end, the subtraction below would wrap around to a huge length.
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<const char*>(at) - text.data();
}

// Splits `text` on CRLF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
}

std::optional<Header> parse_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  // A space before the colon fails this check too, so "Name : x" is refused.
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return Header{std::string(name), std::string(trim(line.substr(colon + 1)))};
}

}  // namespace

// Expects the head without its closing blank line: an empty last line would be refused as a
// malformed header. `error` is set only on failure.
std::optional<RequestHead> parse_request_head(std::string_view head, std::string& error) {
  const std::vector<std::string_view> lines = split_lines(head);
  const std::string_view request_line = lines.front();
  const auto sp1 = request_line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted. In "GET /a HTTP/1.1" they are at 3 and 6, so the target is
  // the 2 characters from index 4.
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos) {
    error = "malformed request line";
    return std::nullopt;
  }
  RequestHead parsed;
  parsed.method = std::string(request_line.substr(0, sp1));
  parsed.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  parsed.version = std::string(request_line.substr(sp2 + 1));
  if (parsed.method.empty() || parsed.target.empty() || !parsed.version.starts_with("HTTP/1.")) {
    error = "malformed request line";
    return std::nullopt;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto header = parse_header_line(lines[i]);
    if (!header) {
      error = "malformed header line";
      return std::nullopt;
    }
    parsed.headers.push_back(std::move(*header));
  }
  return parsed;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an escaped "&" or "=" stays inside its name or value. Empty pieces
// are skipped and a name without "=" gets an empty value: "a=1&&b" gives ("a", "1") and ("b", "").
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      pairs.emplace_back(
          percent_decode(pair.substr(0, eq), true),
          eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

// Names are lower-cased, values keep their case, and duplicates are all returned in order. The
// text before the first ";" is skipped. At the top of each round `i` is on a ";".
std::vector<std::pair<std::string, std::string>> parse_header_params(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const std::size_t name_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string name = lower(trim(value.substr(name_start, i - name_start)));
    std::string param_value;
    if (i < value.size() && value[i] == '=') {
      ++i;
      if (i < value.size() && value[i] == '"') {
        ++i;
        while (i < value.size() && value[i] != '"') {
          // A backslash makes the next character literal, so an escaped quote does not end the
          // value. A backslash at the very end is kept.
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          param_value += value[i++];
        }
        if (i < value.size()) ++i;  // closing quote
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        const std::size_t start = i;
        while (i < value.size() && value[i] != ';') ++i;
        param_value = std::string(trim(value.substr(start, i - start)));
      }
    }
    if (!name.empty()) params.emplace_back(std::move(name), std::move(param_value));
    if (i >= value.size()) break;
  }
  return params;
}

// Walks from delimiter to delimiter, with `pos` just past the latest one. With boundary "b" and
// the body "--b", CRLF, "A: 1", CRLF, CRLF, "hi", CRLF, "--b--", `pos` goes from 3 to 5, the head
// ends at 9, the content starts at 13 and `next` is 15. `pos` then becomes 15 + 2 + 3 = 20, where
// "--" ends the walk.
std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view content_type,
                                                          std::string_view body) {
  if (!lower(trim(content_type.substr(0, content_type.find(';')))).starts_with("multipart/"))
    return std::nullopt;
  std::string boundary;
  for (auto& [name, value] : parse_header_params(content_type)) {
    // The last boundary parameter wins if there are several.
    if (name == "boundary") boundary = value;
  }
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  // The body has to open with the delimiter, so text ahead of the first part is refused.
  if (!body.starts_with(delimiter)) return std::nullopt;

  std::vector<MultipartPart> parts;
  std::size_t pos = delimiter.size();
  while (true) {
    if (body.substr(pos).starts_with("--")) return parts;  // closing delimiter
    if (!body.substr(pos).starts_with("\r\n")) return std::nullopt;
    pos += 2;
    const auto head_end = find_bytes(body, "\r\n\r\n", pos);
    // The CRLF before a delimiter belongs to the delimiter, not to the content, so a part's own
    // trailing line break survives only if another CRLF follows it.
    const auto next = find_bytes(body, "\r\n" + delimiter, pos);
    // Without another delimiter the body is cut short, and the parts already read are dropped as
    // well.
    if (next == std::string_view::npos) return std::nullopt;
    MultipartPart part;
    std::size_t content_start = pos;
    if (body.substr(pos).starts_with("\r\n")) {
      content_start = pos + 2;  // a part without headers
    } else {
      // A blank line found beyond `next` belongs to a later part, so this part's headers never
      // ended.
      if (head_end == std::string_view::npos || head_end > next) return std::nullopt;
      for (std::string_view line : split_lines(body.substr(pos, head_end - pos))) {
        auto header = parse_header_line(line);
        if (!header) return std::nullopt;
        part.headers.push_back(std::move(*header));
      }
      content_start = head_end + 4;
    }
    if (const auto disposition = find_header(part.headers, "Content-Disposition")) {
      for (auto& [name, value] : parse_header_params(*disposition)) {
        // Parameter names arrive lower-cased, so these comparisons also match "Name" or
        // "FILENAME". An empty filename still sets the optional, which keeps it distinct from an
        // absent one.
        if (name == "name") part.name = value;
        if (name == "filename") part.filename = value;
      }
    }
    part.content_type = find_header(part.headers, "Content-Type");
    part.body = std::string(body.substr(content_start, next - content_start));
    parts.push_back(std::move(part));
    // Skips the CRLF and the delimiter, leaving `pos` where the loop decides between another part
    // and the end.
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace vellorand::fake_service
