// One thread that runs at most one pending action once its delay has passed on a Clock. Arming again
// replaces the pending action, and disarming drops it, so a timer serves any number of arms in turn
// without a thread per arm (the recording watchdog arms it at every recording start).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/result.h"

namespace vellorand {

class DeadlineTimer {
 public:
  // `name` labels the thread's panic report. The thread starts at the first arm().
  DeadlineTimer(Clock& clock, std::string name);
  // Drops the pending action and joins the thread (or lets it go when called on that thread).
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // `action` runs on the timer's thread after `delay` of the clock unless disarmed or replaced first.
  // It must return quickly (hand long work to a task). Fails only when the thread cannot start.
  Result<void> arm(Clock::Duration delay, std::function<void()> action);
  // Drops the pending action, if any; an action already running finishes.
  void disarm();

 private:
  // Shared with the thread, which may outlive the timer when the timer is destroyed by its own action.
  struct Shared {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::optional<Clock::SteadyTime> deadline;
    std::function<void()> action;
    std::uint64_t generation = 0;  // counts arms and disarms, so a wait knows its action is gone
    bool stopping = false;
  };
  static void run(Clock& clock, const std::string& name, const std::shared_ptr<Shared>& shared);

  Clock& clock_;
  const std::string name_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;  // touched by arm() under the shared mutex, and by the destructor
};

}  // namespace vellorand
