// The program's quit and its update downloads: a download enters the gate and asks it, while it runs,
// whether to go on; the quit closes the gate, which ends the running downloads (each removes its
// partial package on its way out) and waits a moment for them to be gone. The task runtime is never
// destroyed, so without this a download in flight ended only with the process, its file left behind.
// Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vellorand::updater {

class DownloadGate {
 public:
  // A download runs while a ticket lives; an invalid ticket (the gate was closed) must not start one.
  class Ticket {
   public:
    explicit Ticket(DownloadGate* gate) : gate_(gate) {}
    Ticket(Ticket&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    bool valid() const { return gate_ != nullptr; }

   private:
    DownloadGate* gate_;
  };

  Ticket enter();
  // False once the gate is closed: the download ends.
  bool open() const;
  // Closes the gate and waits up to `grace` for the running downloads to end; true when none is left.
  bool close(std::chrono::milliseconds grace);

 private:
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::size_t running_ = 0;  // guarded by mutex_
  bool closed_ = false;      // guarded by mutex_
};

}  // namespace vellorand::updater
