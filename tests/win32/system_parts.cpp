// windows.h first: shellapi.h relies on its declarations.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "ported/system_parts.h"

#include <cstdlib>
#include <ctime>

#include "platform/win32/wide.h"

namespace vellorand::testing::ported {

std::optional<std::vector<std::string>> system_split(const std::string& command_line) {
  const auto line = platform::win32::wide(command_line);
  if (!line) return std::nullopt;
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line->c_str(), &count);
  if (parts == nullptr) return std::nullopt;
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) split.push_back(platform::win32::narrow(parts[i]));
  LocalFree(parts);
  return split;
}

bool pin_time_zone(const std::optional<std::string>& tz) {
  // An empty value removes the variable.
  _putenv_s("TZ", tz ? tz->c_str() : "");
  _tzset();
  return !tz || tz->find(',') == std::string::npos;
}

}  // namespace vellorand::testing::ported
