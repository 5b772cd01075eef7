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

  enum class TakeResult { Busy, Taken };

  // Moves up to `max_samples` from the front into `out` (replacing its contents); Busy when the lock is held.
  TakeResult try_take(size_t max_samples, std::vector<float>& out) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return TakeResult::Busy;
    const size_t n = std::min(max_samples, samples_.size());
    out.assign(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
    return TakeResult::Taken;
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;  // interleaved at the device rate
};

}  // namespace vellorand::audio
