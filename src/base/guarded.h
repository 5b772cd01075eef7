// A value behind a mutex, with the failure text its callers report when the lock is poisoned.
//
// An exception that leaves a critical section (the guard is destroyed during unwinding) poisons the
// lock, as a panic would: every later lock() fails with the failure text, so a half-updated value is
// never seen as valid.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.h"

namespace vellorand {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_) owner_->poisoned_.store(true);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), uncaught_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  explicit Guarded(std::string failure_text) : value_(), failure_text_(std::move(failure_text)) {}
  Guarded(T value, std::string failure_text)
      : value_(std::move(value)), failure_text_(std::move(failure_text)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The guard, or the failure text when poisoned (checked after the mutex is taken).
  Result<Guard> lock() {
    Guard guard(this);
    if (poisoned_.load()) return Err{failure_text_};
    return Result<Guard>(std::move(guard));
  }

  bool is_poisoned() const { return poisoned_.load(); }
  const std::string& failure_text() const { return failure_text_; }

 private:
  std::mutex mutex_;
  T value_;
  std::string failure_text_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vellorand
