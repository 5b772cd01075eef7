// Texts as the program's log lines and failure texts show them: in double quotes with quotes,
// backslashes and control characters escaped, and optional texts as `Some("…")` or `None`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorand::debug_text {

std::string quoted(std::string_view text);
std::string debug_optional(const std::optional<std::string>& text);

// The text with every control character (C0, DEL, and C1 as the code points U+0080..U+009F) written as
// an escape ("\n", "\r", "\t", "\u{1b}", "\u{9b}") and every byte of ill-formed UTF-8 as "\x{ff}": one
// line of plain text, which a terminal shows as it reads. Everything else, backslashes included, stays.
std::string escaped_controls(std::string_view text);

}  // namespace vellorand::debug_text
