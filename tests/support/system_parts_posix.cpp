/*
 * Gives the POSIX side of two helpers: system_split has no result for any text, and pin_time_zone
 * changes TZ for the whole process, then calls tzset so that local time follows it.
 */
#include <stdlib.h>
#include <time.h>

#include "ported/system_parts.h"

namespace vellorand::testing::ported {

std::optional<std::vector<std::string>> system_split(const std::string&) {
  return std::nullopt;
}

bool pin_time_zone(const std::optional<std::string>& tz) {
  if (tz)
    ::setenv("TZ", tz->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  return true;
}

}  // namespace vellorand::testing::ported
