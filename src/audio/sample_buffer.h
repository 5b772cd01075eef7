// The samples the capture stream hands to the encoder thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <new>
#include <span>
#include <vector>

namespace vellorand::audio {

// Appended by the capture stream's callback, drained by the encoder. The encoder never waits for the lock:
// the stream thread must not be held up, so each side holds it only to copy one block.
class SharedSampleBuffer {
 public:
  // A block that cannot be stored (out of memory) is skipped; the buffer is left as it was.
  void append(std::span<const float> block) {
    std::lock_guard lock(mutex_);
    try {
      samples_.insert(samples_.end(), block.begin(), block.end());
    } catch (const std::bad_alloc&) {
    }
  }

  // Samples not yet taken.
  size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size() - head_;
  }

  enum class TakeResult { Busy, Taken };

  // Moves up to `max_samples` from the front into `out` (replacing its contents); Busy when the lock is held.
  TakeResult try_take(size_t max_samples, std::vector<float>& out) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return TakeResult::Busy;
    const auto first = samples_.begin() + static_cast<std::ptrdiff_t>(head_);
    const size_t n = std::min(max_samples, samples_.size() - head_);
    out.assign(first, first + static_cast<std::ptrdiff_t>(n));
    head_ += n;
    // The taken prefix is dropped once it is at least half the storage, so a backlog drains in linear time.
    if (head_ == samples_.size()) {
      samples_.clear();
      head_ = 0;
    } else if (head_ >= samples_.size() / 2) {
      samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return TakeResult::Taken;
  }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;  // interleaved at the device rate; [0, head_) already taken
  size_t head_ = 0;
};

}  // namespace vellorand::audio
