// How slowly an update package may arrive: at least a floor of bytes in every window of time, and the
// whole package within the time its announced size takes at that floor (plus one window). A host that
// sends a few bytes a second would otherwise hold the install for as long as it liked: libcurl's own
// limit only catches a body that stops altogether.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vellorand::updater {

struct PaceLimits {
  std::uint64_t floor_bytes_per_second = 8 * 1024;
  std::chrono::milliseconds window{std::chrono::seconds(30)};
};

class DownloadPace {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Counting from the request's start; `size` is the announced size, or the largest package accepted.
  DownloadPace(PaceLimits limits, Time start, std::uint64_t size);

  // Once the announced size is known (the head arrived): the total bound follows it.
  void announce(std::uint64_t size);
  // Nothing while the download keeps the pace, given the bytes received so far; else the failure's
  // description.
  std::optional<std::string> check(Time now, std::uint64_t received);

 private:
  PaceLimits limits_;
  Time start_;
  Time window_start_;
  std::uint64_t window_received_ = 0;  // received when the window began
  Time deadline_;
};

}  // namespace vellorand::updater
