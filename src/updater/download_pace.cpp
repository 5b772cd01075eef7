/*
 * Judges a download from the times and byte totals its caller passes in; it reads no clock itself.
 * Each check tests the total deadline first, then the current window, and a window that passes
 * starts the next one.
 */
#include "updater/download_pace.h"

#include <algorithm>
#include <limits>

namespace vellorand::updater {
namespace {

// The time `bytes` take at `per_second`, capped where the clock's range ends.
std::chrono::milliseconds time_for(std::uint64_t bytes, std::uint64_t per_second) {
  // A floor of 0 is taken as 1, which keeps the division defined.
  const std::uint64_t rate = std::max<std::uint64_t>(per_second, 1);
  const std::uint64_t limit = std::numeric_limits<std::int64_t>::max() / 4000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(bytes / rate, limit) * 1000));
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

DownloadPace::DownloadPace(PaceLimits limits, Time start, std::uint64_t size)
    : limits_(limits), start_(start), window_start_(start) {
  announce(size);
}

void DownloadPace::announce(std::uint64_t size) {
  // Counted from the start, not from this call. With the default limits, 81,920,000 bytes take
  // 10,000 s at 8,192 a second, so the deadline is 10,030 s after the start.
  deadline_ = start_ + limits_.window + time_for(size, limits_.floor_bytes_per_second);
}

std::optional<std::string> DownloadPace::check(Time now, std::uint64_t received) {
  if (now >= deadline_) {
    return "the download took longer than " +
           seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - start_)) +
           ", the time of its size at " + std::to_string(limits_.floor_bytes_per_second) + " bytes a second";
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_);
  if (elapsed < limits_.window) return std::nullopt;
  // Over the time that really passed: the checks come when they may, a little after the window's end.
  const std::uint64_t moved = received - window_received_;
  // A check at 31 s with the default floor asks for 31 * 8,192 = 253,952 bytes.
  const double floor =
      static_cast<double>(limits_.floor_bytes_per_second) * std::chrono::duration<double>(elapsed).count();
  if (static_cast<double>(moved) < floor) {
    return "the download is too slow: " + std::to_string(moved) + " bytes in " + seconds_text(elapsed) +
           ", less than " + std::to_string(limits_.floor_bytes_per_second) + " bytes a second";
  }
  // The next window counts only new bytes, so an early burst cannot make up for a later stall.
  window_start_ = now;
  window_received_ = received;
  return std::nullopt;
}

}  // namespace vellorand::updater
