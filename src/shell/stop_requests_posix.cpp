#include <pthread.h>
#include <signal.h>

#include <thread>

#include "shell/stop_requests.h"

namespace vellorand::shell {

// Nothing to release: the waiter stays parked in sigwait until a signal or the process's end.
struct StopRequests::Native {};

std::unique_ptr<StopRequests> StopRequests::listen(std::function<void()> on_stop) {
  // Blocked before the other threads exist, so every thread inherits the mask and only the waiter
  // receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, on_stop = std::move(on_stop)] {
    int received = 0;
    if (sigwait(&signals, &received) != 0) return;
    on_stop();
  }).detach();
  return std::unique_ptr<StopRequests>(new StopRequests(std::make_unique<Native>()));
}

StopRequests::StopRequests(std::unique_ptr<Native> native) : native_(std::move(native)) {}

StopRequests::~StopRequests() = default;

}  // namespace vellorand::shell
