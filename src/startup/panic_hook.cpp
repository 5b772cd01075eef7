#include "startup/panic_hook.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "base/panic.h"

namespace vellorand::startup {

namespace {
std::atomic<std::terminate_handler> previous_handler{nullptr};
std::atomic<bool> hook_installed{false};

void terminate_hook() {
  if (std::current_exception()) {
    try {
      throw;
    } catch (...) {
      panic::report_current_exception("std::terminate");
    }
  } else {
    panic::report_panic("std::terminate", "terminate called without an active exception");
  }
  const std::terminate_handler previous = previous_handler.load();
  if (previous != nullptr) previous();
  std::abort();
}
}  // namespace

void install_panic_hook() {
  if (hook_installed.exchange(true)) return;
  previous_handler.store(std::set_terminate(terminate_hook));
}

}  // namespace vellorand::startup
