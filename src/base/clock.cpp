#include "base/clock.h"

#include <thread>

namespace vellorand {

namespace {
class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                  const std::function<bool()>& ready) override {
    return cv.wait_until(lock, deadline, ready);
  }
};
}  // namespace

Clock& system_clock() {
  static RealClock* clock = new RealClock();  // never destroyed: detached threads sleep on it during exit
  return *clock;
}

FakeClock::FakeClock(bool auto_advance, SystemTime system_start)
    : auto_advance_(auto_advance), system_start_(system_start) {}

Clock::SteadyTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(elapsed_));
}

Clock::SystemTime FakeClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_start_ + std::chrono::duration_cast<SystemTime::duration>(elapsed_);
}

void FakeClock::sleep_for(Duration duration) {
  std::unique_lock lock(mutex_);
  slept_ += duration;
  if (auto_advance_) {
    elapsed_ += duration;
    lock.unlock();
    moved_.notify_all();
    return;
  }
  const Duration until = elapsed_ + duration;
  ++waiters_;
  moved_.wait(lock, [&] { return elapsed_ >= until; });
  --waiters_;
}

bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           SteadyTime deadline, const std::function<bool()>& ready) {
  {
    std::lock_guard own(mutex_);
    ++waiters_;
  }
  // The caller's condition variable is not ours to notify on advance(), so poll it in short real
  // slices; the fake time decides when the deadline has passed.
  bool result = ready();
  while (!result && now() < deadline) {
    cv.wait_for(lock, std::chrono::milliseconds(1));
    result = ready();
  }
  {
    std::lock_guard own(mutex_);
    --waiters_;
  }
  return result;
}

void FakeClock::advance(Duration duration) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
  }
  moved_.notify_all();
}

Clock::Duration FakeClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

int FakeClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

}  // namespace vellorand
