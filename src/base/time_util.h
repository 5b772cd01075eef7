// Time on the wire (RFC 3339 UTC) and for people (local time).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vellorand::time_util {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-01-25T22:37:33+00:00", with a fraction only when the sub-second part is not zero: 3, 6 or 9
// digits, the fewest that hold it exactly. The offset is always written "+00:00", never "Z".
std::string rfc3339_utc(SystemTime time);

// An RFC 3339 time with "Z" or a numeric offset, converted to UTC; none when it does not fit, or
// falls outside the system clock's span (about the years 1678 to 2262).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// "%Y-%m-%d %H:%M:%S" with an optional fraction, taken as UTC; none as parse_rfc3339.
std::optional<SystemTime> parse_utc_datetime(std::string_view text);

// The same texts to whole seconds (the fraction dropped), for any four-digit year.
std::optional<std::chrono::sys_seconds> parse_rfc3339_seconds(std::string_view text);
std::optional<std::chrono::sys_seconds> parse_utc_datetime_seconds(std::string_view text);

std::int64_t unix_ms(SystemTime time);
SystemTime from_unix_ms(std::int64_t ms);

// The calendar fields of `t` in UTC and in the process's local time zone; none when the C library cannot
// convert it.
std::optional<std::tm> utc_calendar(std::time_t t);
std::optional<std::tm> local_calendar(std::time_t t);

// strftime in the process's local time zone (TZ honoured).
std::string format_local(SystemTime time, const char* pattern);

}  // namespace vellorand::time_util
