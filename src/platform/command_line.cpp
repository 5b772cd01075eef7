#include "platform/command_line.h"

namespace vellorand::platform {

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them.
    const size_t copies = c == '"' ? backslashes * 2 + 1 : backslashes;
    quoted.append(copies, '\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  // The closing quote must not be escaped by trailing backslashes.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& arguments) {
  if (program.find('"') != std::string_view::npos) return std::nullopt;
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal prefixed to a string.
  const bool quote = program.empty() || program.find_first_of(" \t") != std::string_view::npos;
  std::string line;
  if (quote) line.push_back('"');
  line.append(program);
  if (quote) line.push_back('"');
  for (const auto& argument : arguments) {
    line.push_back(' ');
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace vellorand::platform
