#include "base/time_util.h"

namespace vellorand::time_util {

std::optional<std::tm> utc_calendar(std::time_t t) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

std::optional<std::tm> local_calendar(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

}  // namespace vellorand::time_util
