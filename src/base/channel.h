// Channels between threads: unbounded, bounded, or rendezvous (capacity 0: a value passes only
// straight into a waiting receiver). Closed for the receiver when the last Sender goes, and for the
// senders when the Receiver goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/clock.h"

namespace vellorand {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class SendError {
  NoReceiverWaiting,  // rendezvous channel: nobody is blocked in recv right now
  Full,               // bounded channel at capacity
  Disconnected,       // the receiver is gone
};

enum class RecvError {
  Timeout,
  Disconnected,  // every sender is gone and nothing is left
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  std::size_t receivers_waiting = 0;
  bool receiver_alive = true;

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  // A rendezvous slot exists when a blocked receiver has no value promised to it yet.
  bool has_room() const { return capacity == 0 ? receivers_waiting > items.size() : items.size() < capacity; }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { drop(); }

  // Blocks until the value is accepted (for a rendezvous channel: handed to a waiting receiver).
  // False when the receiver is gone.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->has_room(); });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->changed.notify_all();
    return true;
  }

  // Never blocks. On failure the value is handed back with the reason.
  std::optional<std::pair<SendError, T>> try_send(T value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return std::make_pair(SendError::Disconnected, std::move(value));
    if (!state_->has_room()) {
      return std::make_pair(state_->capacity == 0 ? SendError::NoReceiverWaiting : SendError::Full,
                            std::move(value));
    }
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->changed.notify_all();
    return std::nullopt;
  }

  bool is_connected() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { drop(); }

  // Blocks for the next value; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    ++state_->receivers_waiting;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    --state_->receivers_waiting;
    return take(lock);
  }

  // Waits up to `timeout` as measured by `clock`.
  std::variant<T, RecvError> recv_for(Clock::Duration timeout, Clock& clock = system_clock()) {
    std::unique_lock lock(state_->mutex);
    ++state_->receivers_waiting;
    state_->changed.notify_all();
    clock.wait_for(lock, state_->changed, timeout,
                   [&] { return !state_->items.empty() || state_->senders == 0; });
    --state_->receivers_waiting;
    if (auto value = take(lock)) return std::move(*value);
    return state_->senders == 0 ? RecvError::Disconnected : RecvError::Timeout;
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return value;
  }

  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vellorand
