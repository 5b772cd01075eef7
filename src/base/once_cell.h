// A process-wide value set at most once: the first set wins, readers on any thread see it complete.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace vellorand {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;
  ~OnceCell() { delete value_.load(); }

  // Stores `value` unless one is already there; returns whether it was stored.
  bool set(T value) {
    auto fresh = std::make_unique<const T>(std::move(value));
    const T* expected = nullptr;
    if (!value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return false;
    fresh.release();
    return true;
  }

  std::optional<T> get() const {
    const T* current = value_.load(std::memory_order_acquire);
    return current != nullptr ? std::optional<T>(*current) : std::nullopt;
  }

 private:
  std::atomic<const T*> value_{nullptr};
};

}  // namespace vellorand
