// Events on their way to the pages: one queue per open page connection, grouped by window label.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"

namespace vellorand::shell {

struct EventMessage {
  std::string event;
  json::OrderedJson payload;
};

class EventHub {
 public:
  // One page connection's queue. Its reader waits in next(); publish and close wake it.
  class Subscription {
   public:
    explicit Subscription(std::string label) : label_(std::move(label)) {}
    // The next event, or none after `timeout` or once closed.
    std::optional<EventMessage> next(std::chrono::milliseconds timeout);
    void push(EventMessage message);
    void close();
    bool closed() const;
    const std::string& label() const { return label_; }

   private:
    static constexpr std::size_t kMaxQueued = 4096;  // a stalled page loses its oldest events
    const std::string label_;
    mutable std::mutex mutex_;  // guards queue_, closed_
    std::condition_variable changed_;
    std::deque<EventMessage> queue_;
    bool closed_ = false;
  };

  std::shared_ptr<Subscription> subscribe(const std::string& label);
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);
  // To every connection of the window `label`.
  void publish(const std::string& label, const EventMessage& message);
  // Wakes and closes every connection (shutdown); later subscriptions start closed.
  void close_all();

 private:
  mutable std::mutex mutex_;  // guards subscriptions_, closed_
  std::map<std::string, std::vector<std::shared_ptr<Subscription>>> subscriptions_;
  bool closed_ = false;
};

}  // namespace vellorand::shell
