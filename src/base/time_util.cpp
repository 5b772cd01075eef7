#include "base/time_util.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace vellorand::time_util {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string fraction_text(std::int64_t nanos) {
  if (nanos == 0) return "";
  char buf[32];
  if (nanos % 1000000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
  } else if (nanos % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  }
  return buf;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool digits(int count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
  }
  bool literal(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool literal_any(std::string_view set) {
    if (pos < text.size() && set.find(text[pos]) != std::string_view::npos) {
      ++pos;
      return true;
    }
    return false;
  }
  bool at_end() const { return pos == text.size(); }
};

// A UTC instant as whole seconds and the nanoseconds past them (0..999999999): wide enough for every
// four-digit year, which the nanosecond clock is not.
struct Instant {
  std::int64_t secs = 0;
  std::int64_t nanos = 0;
};

// Reads "YYYY-MM-DD?HH:MM:SS[.fff...]" where ? is one of `separators`.
std::optional<Instant> read_date_time(Cursor& c, std::string_view separators) {
  int y, mo, d, h, mi, s;
  if (!(c.digits(4, y) && c.literal('-') && c.digits(2, mo) && c.literal('-') && c.digits(2, d) &&
        c.literal_any(separators) && c.digits(2, h) && c.literal(':') && c.digits(2, mi) && c.literal(':') &&
        c.digits(2, s))) {
    return std::nullopt;
  }
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDaysInMonth[mo - 1] || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  std::int64_t nanos = 0;
  if (c.literal('.')) {
    int count = 0;
    while (c.pos < c.text.size() && c.text[c.pos] >= '0' && c.text[c.pos] <= '9') {
      if (count < 9) {
        nanos = nanos * 10 + (c.text[c.pos] - '0');
        ++count;
      }
      ++c.pos;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  const std::int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + (s == 60 ? 59 : s);
  return Instant{secs, nanos};
}

std::optional<Instant> read_rfc3339(std::string_view text) {
  Cursor c{text};
  auto time = read_date_time(c, "Tt ");
  if (!time) return std::nullopt;
  if (c.literal_any("Zz")) return c.at_end() ? time : std::nullopt;
  const bool negative = c.pos < text.size() && text[c.pos] == '-';
  if (!c.literal_any("+-")) return std::nullopt;
  int oh, om;
  if (!(c.digits(2, oh) && c.literal(':') && c.digits(2, om) && c.at_end()) || oh > 23 || om > 59) {
    return std::nullopt;
  }
  const std::int64_t offset = (oh * 60 + om) * 60;
  time->secs += negative ? offset : -offset;
  return time;
}

std::optional<Instant> read_utc_datetime(std::string_view text) {
  Cursor c{text};
  auto time = read_date_time(c, " ");
  if (!time || !c.at_end()) return std::nullopt;
  return time;
}

// None outside the system clock's span (about the years 1678 to 2262), where its nanoseconds overflow.
std::optional<SystemTime> to_system_time(const std::optional<Instant>& instant) {
  if (!instant) return std::nullopt;
  constexpr std::int64_t kLimit = std::numeric_limits<SystemTime::rep>::max() / 1000000000 - 1;
  if (instant->secs < -kLimit || instant->secs > kLimit) return std::nullopt;
  return SystemTime(
      duration_cast<SystemTime::duration>(seconds(instant->secs) + nanoseconds(instant->nanos)));
}

std::optional<std::chrono::sys_seconds> to_seconds(const std::optional<Instant>& instant) {
  if (!instant) return std::nullopt;
  return std::chrono::sys_seconds(seconds(instant->secs));
}

}  // namespace

std::string rfc3339_utc(SystemTime time) {
  const auto total = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  std::int64_t secs = total / 1000000000;
  std::int64_t nanos = total % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  const std::tm tm = utc_calendar(tt).value_or(std::tm{});
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + fraction_text(nanos) + "+00:00";
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  return to_system_time(read_rfc3339(text));
}

std::optional<SystemTime> parse_utc_datetime(std::string_view text) {
  return to_system_time(read_utc_datetime(text));
}

std::optional<std::chrono::sys_seconds> parse_rfc3339_seconds(std::string_view text) {
  return to_seconds(read_rfc3339(text));
}

std::optional<std::chrono::sys_seconds> parse_utc_datetime_seconds(std::string_view text) {
  return to_seconds(read_utc_datetime(text));
}

std::int64_t unix_ms(SystemTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

SystemTime from_unix_ms(std::int64_t ms) {
  return SystemTime(std::chrono::milliseconds(ms));
}

std::string format_local(SystemTime time, const char* pattern) {
  std::time_t tt = std::chrono::system_clock::to_time_t(time);
  const std::tm tm = local_calendar(tt).value_or(std::tm{});
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace vellorand::time_util
