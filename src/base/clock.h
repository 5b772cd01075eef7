// Injectable time: debounce, watchdog, double-tap windows, polling loops and reply time-outs all read
// the clock and sleep through it, so tests run them in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vellorand {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using SystemTime = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual SystemTime system_now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until `ready()` or the clock passes `deadline`.
  // Returns ready().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          SteadyTime deadline, const std::function<bool()>& ready) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                const std::function<bool()>& ready) {
    return wait_until(lock, cv, now() + timeout, ready);
  }
};

// The real clocks; shared by the whole process.
Clock& system_clock();

// A clock that moves only when told. With auto_advance, sleep_for moves it forward at once instead of
// blocking, which runs polling loops instantly; otherwise sleepers wait until advance() passes them.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(bool auto_advance = false,
                     SystemTime system_start = SystemTime(std::chrono::hours(490000)));

  SteadyTime now() const override;
  SystemTime system_now() const override;
  void sleep_for(Duration duration) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                  const std::function<bool()>& ready) override;

  void advance(Duration duration);
  // Total time slept through sleep_for (auto-advance or not).
  Duration slept() const;
  // Number of threads currently blocked in sleep_for or wait_until.
  int waiters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  Duration elapsed_{0};
  Duration slept_{0};
  int waiters_ = 0;
  bool auto_advance_;
  SystemTime system_start_;
};

}  // namespace vellorand
