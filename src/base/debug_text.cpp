#include "base/debug_text.h"

#include <cstdio>

namespace vellorand::debug_text {

namespace {

void append_code_point_escape(std::string& out, unsigned code_point) {
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, "\\u{%x}", code_point);
  out += escaped;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    // U+0080..U+009F (NEL among them) are control characters too; in UTF-8 they are C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_code_point_escape(out, next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          append_code_point_escape(out, b);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_text::quoted(*text) + ")" : "None";
}

}  // namespace vellorand::debug_text
