// The simulated desktop: starting helper programs.
#include "platform/sim/desktop.h"

namespace vellorand::platform::sim {

void SimDesktop::on_process(ProcessHandler handler) {
  std::lock_guard lock(mutex_);
  process_handler_ = std::move(handler);
}

std::vector<ProcessRequest> SimDesktop::processes() {
  std::lock_guard lock(mutex_);
  return process_log_;
}

OsResult<ProcessOutput> SimDesktop::run(const ProcessRequest& request) {
  ProcessHandler handler;
  {
    std::lock_guard lock(mutex_);
    process_log_.push_back(request);
    handler = process_handler_;
  }
  if (!handler) return os_error(kErrorFileNotFound);
  return handler(request);
}

}  // namespace vellorand::platform::sim
