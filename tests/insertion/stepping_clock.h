// A test clock that moves from one deadline to the next. Every thread blocked in sleep_for or wait_until
// is registered with its deadline; advance_to_next() moves time to the earliest one and releases the
// threads it reaches at once, so a released thread that the scheduler is slow to run is never taken for
// one still waiting. Drivers move time only when the threads they expect are all blocked, which makes
// the order of events the same however loaded the machine is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/clock.h"

namespace vellorand::insertion::testing {

class SteppingClock final : public Clock {
 public:
  // auto_advance: sleep_for moves time forward at once instead of blocking.
  explicit SteppingClock(bool auto_advance = false) : auto_advance_(auto_advance) {}

  SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(elapsed_));
  }
  SystemTime system_now() const override {
    std::lock_guard lock(mutex_);
    return SystemTime(std::chrono::hours(490000)) +
           std::chrono::duration_cast<SystemTime::duration>(elapsed_);
  }

  void sleep_for(Duration duration) override {
    std::unique_lock lock(mutex_);
    if (auto_advance_) {
      if (duration > Duration::zero()) elapsed_ += duration;
      return;
    }
    if (duration <= Duration::zero()) return;
    const int id = next_id_++;
    blocked_[id] = elapsed_ + duration;
    moved_.wait(lock, [&] { return blocked_.count(id) == 0; });
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                  const std::function<bool()>& ready) override {
    const Duration until = deadline.time_since_epoch();
    int id;
    {
      std::lock_guard own(mutex_);
      if (elapsed_ >= until) return ready();
      id = next_id_++;
      blocked_[id] = until;
    }
    // The caller's condition variable is not ours, so poll it in short real slices.
    for (;;) {
      if (ready()) {
        std::lock_guard own(mutex_);
        blocked_.erase(id);
        return true;
      }
      {
        std::lock_guard own(mutex_);
        if (blocked_.count(id) == 0) break;  // released: the deadline has passed
      }
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return ready();
  }

  // Threads blocked on this clock and not yet released.
  int blocked() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(blocked_.size());
  }

  // Moves time to the earliest deadline of a blocked thread and releases every thread it reaches.
  void advance_to_next() {
    std::lock_guard lock(mutex_);
    if (blocked_.empty()) return;
    Duration earliest = Duration::max();
    for (const auto& [id, deadline] : blocked_) earliest = std::min(earliest, deadline);
    elapsed_ = std::max(elapsed_, earliest);
    release_due();
  }

  void advance(Duration by) {
    std::lock_guard lock(mutex_);
    elapsed_ += by;
    release_due();
  }

 private:
  void release_due() {
    for (auto it = blocked_.begin(); it != blocked_.end();) {
      it = it->second <= elapsed_ ? blocked_.erase(it) : std::next(it);
    }
    moved_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  Duration elapsed_{std::chrono::seconds(1)};
  std::map<int, Duration> blocked_;  // thread registration -> deadline
  int next_id_ = 0;
  bool auto_advance_;
};

}  // namespace vellorand::insertion::testing
