/*
 * Fans events out to the queues of the connected pages. publish copies the label's subscription
 * list under the hub's lock and pushes after releasing it; each queue then has its own lock and
 * wakes its reader. The hub's lock may be held while a subscription's is taken, as in subscribe,
 * but not the other way round.
 */
#include "shell/event_hub.h"

#include <algorithm>

namespace vellorand::shell {

std::optional<EventMessage> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  // Closing wins over waiting events: what is still queued at that moment is not handed out.
  if (closed_ || queue_.empty()) return std::nullopt;
  auto message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void EventHub::Subscription::push(EventMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (queue_.size() >= kMaxQueued) queue_.pop_front();
    queue_.push_back(std::move(message));
  }
  changed_.notify_all();
}

void EventHub::Subscription::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(const std::string& label) {
  auto sub = std::make_shared<Subscription>(label);
  std::lock_guard lock(mutex_);
  if (closed_) {
    sub->close();
  } else {
    subscriptions_[label].push_back(sub);
  }
  return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  // A publish that copied the list earlier may still push to this subscription; being closed, it
  // ignores the event.
  subscription->close();
  std::lock_guard lock(mutex_);
  auto it = subscriptions_.find(subscription->label());
  if (it == subscriptions_.end()) return;
  auto& subs = it->second;
  subs.erase(std::remove(subs.begin(), subs.end(), subscription), subs.end());
}

void EventHub::publish(const std::string& label, const EventMessage& message) {
  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.find(label);
    if (it != subscriptions_.end()) targets = it->second;
  }
  for (auto& sub : targets) sub->push(message);
}

void EventHub::close_all() {
  std::map<std::string, std::vector<std::shared_ptr<Subscription>>> all;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked section as the swap, so no subscription can be added in between and
    // miss being closed.
    closed_ = true;
    all.swap(subscriptions_);
  }
  for (auto& [label, subs] : all) {
    for (auto& sub : subs) sub->close();
  }
}

}  // namespace vellorand::shell
