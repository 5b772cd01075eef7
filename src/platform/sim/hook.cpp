// The simulated desktop: the low-level keyboard and mouse hooks and their message loop.
#include "platform/sim/desktop.h"

namespace vellorand::platform::sim {

void SimDesktop::queue_hook_event_locked(const InputEvent& event) {
  if (!hook_running_) return;  // nobody is hooked in: the event passes unseen
  hook_queue_.push_back(event);
  hook_cv_.notify_all();
}

void SimDesktop::user_hook_event(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  queue_hook_event_locked(event);
}

void SimDesktop::fail_hook_install(HookFailure failure) {
  std::lock_guard lock(mutex_);
  hook_failure_ = failure;
}

void SimDesktop::stop_hook() {
  std::lock_guard lock(mutex_);
  hook_stop_ = true;
  hook_cv_.notify_all();
}

void SimDesktop::stop() {
  std::unique_lock lock(mutex_);
  hook_stop_ = true;
  hook_cv_.notify_all();
  hook_cv_.wait(lock, [&] { return !hook_running_; });
}

void SimDesktop::wait_hook_idle() {
  std::unique_lock lock(mutex_);
  hook_cv_.wait(lock, [&] { return !hook_running_ || (hook_queue_.empty() && !hook_busy_); });
}

bool SimDesktop::hook_running() {
  std::lock_guard lock(mutex_);
  return hook_running_;
}

HookRunOutcome SimDesktop::run(Handler handler) {
  std::unique_lock lock(mutex_);
  if (hook_failure_) {
    HookRunOutcome outcome{true, *hook_failure_};
    hook_failure_.reset();
    return outcome;
  }
  hook_running_ = true;
  hook_stop_ = false;
  hook_cv_.notify_all();
  for (;;) {
    hook_cv_.wait(lock, [&] { return hook_stop_ || !hook_queue_.empty(); });
    if (hook_stop_) break;
    const InputEvent event = hook_queue_.front();
    hook_queue_.pop_front();
    hook_busy_ = true;
    lock.unlock();
    // The hook procedure runs on this thread, outside the desktop's lock, as on Windows.
    handler(event);
    lock.lock();
    hook_busy_ = false;
    hook_cv_.notify_all();
  }
  hook_running_ = false;
  hook_queue_.clear();
  hook_cv_.notify_all();
  return {};
}

}  // namespace vellorand::platform::sim
