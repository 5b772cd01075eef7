// Serialises recording operations (start, stop). Not owned by a thread: a start may take it in one
// task and a finish release it in another, so it is a one-permit semaphore, not a mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vellorand::recording_operations {

class RecordingOperationsLock {
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
  };

 public:
  // Holding a permit is holding the lock; dropping or release() gives it back, from any thread.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release();

   private:
    friend class RecordingOperationsLock;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  RecordingOperationsLock() : state_(std::make_shared<State>()) {}

  // None when another operation holds it (the start's "recording operation in progress").
  std::optional<Permit> try_acquire();
  // Waits until the lock is free (a stop waits for a running start).
  Permit acquire();
  bool is_held() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vellorand::recording_operations
