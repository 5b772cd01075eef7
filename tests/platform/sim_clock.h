// A hand-moved clock for the simulated desktop in these tests.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/sim/desktop.h"

namespace vellorand::platform::testing {

class ManualTime {
 public:
  sim::NowFn now_fn() {
    return [this] { return sim::SteadyTime(std::chrono::nanoseconds(ns_.load())); };
  }
  void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }

 private:
  std::atomic<int64_t> ns_{1'000'000'000};
};

}  // namespace vellorand::platform::testing
