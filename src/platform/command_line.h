// The command line CreateProcessW takes, built from a program and an argument vector so that the child's
// CommandLineToArgvW (and the C runtime's parser) gives back exactly those arguments. No shell ever reads it.
// Portable: the Windows process runner uses it and the rules are tested everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorand::platform {

// One argument as the parser expects it: as is when it holds no blank, tab, newline or double quote and is
// not empty; otherwise in double quotes, with each double quote escaped by a backslash and the backslashes
// before a double quote (or before the closing quote) doubled.
std::string quote_windows_argument(std::string_view argument);

// The program (quoted when it holds a blank or is empty; the first token takes no escapes, so a program
// holding a double quote cannot be written and gives none), then each argument quoted, separated by blanks.
std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& arguments);

}  // namespace vellorand::platform
