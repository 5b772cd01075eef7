// The samples the capture stream hands to the encoder thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <span>
#include <vector>

namespace vellorand::audio {

// Appended by the capture stream's callback, drained by the encoder. Each side holds the lock only for
// a constant-time step (the stream: one block's copy; the encoder: a swap of the two vectors), so the
// stream thread is never held up by the encoder's work. The encoder sleeps on the condition until
// samples arrive or the stop wakes it: no polling.
class SharedSampleBuffer {
 public:
  // A block that cannot be stored (out of memory) is skipped; the buffer is left as it was.
  void append(std::span<const float> block) {
    {
      std::lock_guard lock(mutex_);
      try {
        samples_.insert(samples_.end(), block.begin(), block.end());
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    changed_.notify_one();
  }

  // Samples not yet taken.
  size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

  // Every sample not yet taken, in order, into `out` (its previous contents are dropped and its storage
  // is handed back for the next appends).
  void take_all(std::vector<float>& out) {
    out.clear();
    std::lock_guard lock(mutex_);
    samples_.swap(out);
  }

  // Waits until samples are there, wake() was called, or `fallback` has passed (a last resort for a
  // stop nobody announced). Returns at once when any of them already holds.
  void wait_for_samples(std::chrono::milliseconds fallback) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, fallback, [this] { return !samples_.empty() || woken_; });
  }

  // Wakes the reader for good: the stop flag or the stop message are to be seen now.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;  // interleaved at the device rate; guarded by mutex_
  bool woken_ = false;          // guarded by mutex_
};

}  // namespace vellorand::audio
