// Texts as the program's log lines and failure texts show them: in double quotes with quotes,
// backslashes and control characters escaped, and optional texts as `Some("…")` or `None`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorand::debug_text {

std::string quoted(std::string_view text);
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace vellorand::debug_text
