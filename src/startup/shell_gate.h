// The way into the shell for threads the shell does not own: the SpeechMike listener, the keyboard
// hook's thread and the tasks that emit events. The quit closes it before the shell goes, waiting for
// the calls already inside, so no such thread reaches a shell that has been destroyed.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vellorand::startup {

class ShellGate {
 public:
  // Runs `call` unless the gate is closed; false when it was not run. A call may pass again from
  // inside (an emit from a trigger): once closed, the inner pass is refused and the outer one ends.
  template <class F>
  bool pass(F&& call) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      ++inside_;
    }
    struct Leave {
      ShellGate& gate;
      ~Leave() {
        std::lock_guard lock(gate.mutex_);
        if (--gate.inside_ == 0) gate.left_.notify_all();
      }
    } leave{*this};
    call();
    return true;
  }

  // Refuses every later call and returns once the calls inside have ended. Never called from inside
  // a call (that would wait for itself).
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [this] { return inside_ == 0; });
  }

 private:
  std::mutex mutex_;  // guards the two members below
  std::condition_variable left_;
  int inside_ = 0;
  bool closed_ = false;
};

}  // namespace vellorand::startup
