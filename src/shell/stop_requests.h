// The system's and the user's requests that the program end, turned into one call, so that every way of
// ending goes the same path as the program's own exit (the interrupted uploads are written, then a clean
// exit).
// - POSIX: SIGINT and SIGTERM, received by sigwait on a thread of their own.
// - Windows: SetConsoleCtrlHandler (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown), and the
//   session-end messages WM_QUERYENDSESSION/WM_ENDSESSION and WM_CLOSE (taskkill without /F), which
//   reach only top-level windows: a hidden one, on a thread of its own that pumps its messages.
#pragma once

#include <functional>
#include <memory>

namespace vellorand::shell {

class StopRequests {
 public:
  // Starts listening; `on_stop` runs once, on a thread of the listener's, at the first request, and must
  // only ask for the end (it may run until the process ends). One listener per process. POSIX blocks the
  // two signals for the calling thread and the threads it starts afterwards: call it before any other
  // thread exists.
  static std::unique_ptr<StopRequests> listen(std::function<void()> on_stop);

  // Clean-up is done. Windows: a closed console, a logoff or a shutdown is held back (the system ends the
  // process as soon as its handler returns) until here; destroy the listener last.
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  struct Native;

 private:
  explicit StopRequests(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace vellorand::shell
