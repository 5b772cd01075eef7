// The simulated desktop: starting helper programs.
#include "platform/sim/desktop.h"

namespace vellorand::platform::sim {

void SimDesktop::on_process(ProcessHandler handler) {
  std::lock_guard lock(mutex_);
  process_handler_ = std::move(handler);
}

void SimDesktop::never_end_processes(bool never) {
  std::lock_guard lock(mutex_);
  never_end_processes_ = never;
}

std::vector<ProcessRequest> SimDesktop::processes() {
  std::lock_guard lock(mutex_);
  return process_log_;
}

OsResult<ProcessOutput> SimDesktop::run(const ProcessRequest& request) {
  ProcessHandler handler;
  bool never_ends = false;
  {
    std::lock_guard lock(mutex_);
    process_log_.push_back(request);
    handler = process_handler_;
    never_ends = never_end_processes_;
  }
  if (never_ends) {
    if (request.time_limit) {
      clock_.sleep_for(*request.time_limit);
      return os_error(kErrorTimeout);  // ended by the runner at the limit
    }
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (!never_end_processes_) break;
      }
      clock_.sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!handler) return os_error(kErrorFileNotFound);
  return handler(request);
}

}  // namespace vellorand::platform::sim
