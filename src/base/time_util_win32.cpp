#include "base/time_util.h"

namespace vellorand::time_util {

// The secure forms take their arguments the other way round and answer an error number.
std::optional<std::tm> utc_calendar(std::time_t t) {
  std::tm tm{};
  if (gmtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

std::optional<std::tm> local_calendar(std::time_t t) {
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

}  // namespace vellorand::time_util
