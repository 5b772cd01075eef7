/*
 * Counts the downloads that hold a ticket, so that a quit can refuse new ones and wait a limited
 * time for the count to reach zero.
 */
#include "updater/download_gate.h"

namespace vellorand::updater {

// A ticket that was moved from holds null, so each entry is counted down once.
DownloadGate::Ticket::~Ticket() {
  if (gate_ != nullptr) gate_->leave();
}

DownloadGate::Ticket DownloadGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return Ticket(nullptr);
  ++running_;
  return Ticket(this);
}

bool DownloadGate::open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

bool DownloadGate::close(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  return left_.wait_for(lock, grace, [this] { return running_ == 0; });
}

void DownloadGate::leave() {
  std::lock_guard lock(mutex_);
  --running_;
  left_.notify_all();
}

}  // namespace vellorand::updater
