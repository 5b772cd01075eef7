/*
 * A one-permit semaphore: callers wait until the flag in the shared state clears. Each permit
 * co-owns that state, so it may outlive the lock object.
 */
#include "recording_operations/recording_operations_lock.h"

namespace vellorand::recording_operations {

void RecordingOperationsLock::Permit::release() {
  // Empty after a move or an earlier release, so the destructor never frees another holder's
  // permit.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  state_->released.notify_one();
  state_.reset();
}

std::optional<RecordingOperationsLock::Permit> RecordingOperationsLock::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->held) return std::nullopt;
  state_->held = true;
  return Permit(state_);
}

RecordingOperationsLock::Permit RecordingOperationsLock::acquire() {
  std::unique_lock lock(state_->mutex);
  state_->released.wait(lock, [&] { return !state_->held; });
  state_->held = true;
  return Permit(state_);
}

bool RecordingOperationsLock::is_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

}  // namespace vellorand::recording_operations
