// What the ported units' tests ask of the system they run on, one source per platform:
// tests/support/system_parts_posix.cpp (Linux) and tests/win32/system_parts.cpp (Windows, under Wine).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellorand::testing::ported {

// The system's own split of a command line (CommandLineToArgvW, UTF-8 in and out); none where the
// system has no such parser.
std::optional<std::vector<std::string>> system_split(const std::string& command_line);

// Sets the C runtime's time zone from a TZ text ("ABC-5:30" is UTC+5:30 on both), or back to the
// system's own with none, and reloads it. False when the text holds daylight-saving rules (",M3.2.0,...")
// that this C runtime does not follow: the Windows one reads only the offset and the zones' names, and
// takes the dates of the change from elsewhere.
bool pin_time_zone(const std::optional<std::string>& tz);

}  // namespace vellorand::testing::ported
