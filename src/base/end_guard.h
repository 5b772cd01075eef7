// A program asked to end must end: an installer waits only seconds for it, and a process left behind
// keeps the next start out (single instance). Once armed, the guard ends the process itself when the end
// has not come within its bound, and the log names the step the end was held in.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/deadline_timer.h"

namespace vellorand {

class EndGuard {
 public:
  using EndProcess = std::function<void(int code)>;
  EndGuard(Clock& clock, EndProcess end_process);
  // Stands down: the process got to its end (tests; the program's own guard lives until the process ends).
  ~EndGuard() = default;
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;

  // Starts the count. A later arm keeps the first deadline: the end began with the first request.
  void arm(std::chrono::milliseconds bound, std::string_view why);
  // The code the process ends with if the guard has to end it (0 until told): the one the program was
  // about to end with, so that a held end does not turn a failure into a success.
  void exit_code(int code);
  // The step the end is in now, named if the bound passes while it runs.
  void step(std::string_view name);

 private:
  void overdue(std::chrono::milliseconds bound);

  EndProcess end_process_;
  std::mutex mutex_;  // guards the four below
  bool armed_ = false;
  int code_ = 0;
  std::string why_;
  std::string step_ = "the event loop";
  DeadlineTimer timer_;
};

// Ends this process at once with `code`: no clean-up, no library's exit handlers (one of them may be what
// holds the end).
[[noreturn]] void end_process_now(int code);

// The program's own guard, on the system clock; never destroyed.
EndGuard& process_end_guard();

}  // namespace vellorand
