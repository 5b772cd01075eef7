#include "base/deadline_timer.h"

#include <system_error>
#include <utility>

#include "base/panic.h"

namespace vellorand {

DeadlineTimer::DeadlineTimer(Clock& clock, std::string name) : clock_(clock), name_(std::move(name)) {}

DeadlineTimer::~DeadlineTimer() {
  std::function<void()> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped = std::exchange(shared_->action, nullptr);
  }
  shared_->changed.notify_all();
  if (!thread_.joinable()) return;
  // The last owner may let go inside an action: the thread cannot join itself, and ends on its own
  // once the action returns, touching only the shared part.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

Result<void> DeadlineTimer::arm(Clock::Duration delay, std::function<void()> action) {
  std::function<void()> replaced;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->deadline = clock_.now() + delay;
    replaced = std::exchange(shared_->action, std::move(action));
    ++shared_->generation;
    if (!thread_.joinable()) {
      try {
        thread_ =
            std::thread([&clock = clock_, name = name_, shared = shared_] { run(clock, name, shared); });
      } catch (const std::system_error& error) {
        shared_->deadline.reset();
        shared_->action = nullptr;
        return Err{std::string(error.what())};
      }
    }
  }
  shared_->changed.notify_all();
  return {};
}

void DeadlineTimer::disarm() {
  std::function<void()> dropped;  // released outside the lock: it may own anything
  {
    std::lock_guard lock(shared_->mutex);
    shared_->deadline.reset();
    dropped = std::exchange(shared_->action, nullptr);
    ++shared_->generation;
  }
  shared_->changed.notify_all();
}

void DeadlineTimer::run(Clock& clock, const std::string& name, const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (!shared->stopping) {
    if (!shared->deadline) {
      shared->changed.wait(lock, [&] { return shared->stopping || shared->deadline.has_value(); });
      continue;
    }
    const std::uint64_t armed = shared->generation;
    // Ends early when the action is replaced or dropped, or the timer goes.
    if (clock.wait_until(lock, shared->changed, *shared->deadline,
                         [&] { return shared->stopping || shared->generation != armed; })) {
      continue;
    }
    std::function<void()> due = std::exchange(shared->action, nullptr);
    shared->deadline.reset();
    lock.unlock();
    if (due) panic::run_guarded(name, due);
    due = nullptr;  // whatever it owns goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace vellorand
