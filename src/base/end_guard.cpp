#include "base/end_guard.h"

#include "base/log.h"

namespace vellorand {

EndGuard::EndGuard(Clock& clock, EndProcess end_process)
    : end_process_(std::move(end_process)), timer_(clock, "end guard") {}

void EndGuard::arm(std::chrono::milliseconds bound, std::string_view why) {
  {
    std::lock_guard lock(mutex_);
    if (armed_) return;
    armed_ = true;
    why_ = why;
  }
  auto armed = timer_.arm(bound, [this, bound] { overdue(bound); });
  if (!armed.ok()) log::get("app_lib")->warn("The end of the program is not guarded: {}", armed.error());
}

void EndGuard::exit_code(int code) {
  std::lock_guard lock(mutex_);
  code_ = code;
}

void EndGuard::step(std::string_view name) {
  std::lock_guard lock(mutex_);
  step_ = name;
}

void EndGuard::overdue(std::chrono::milliseconds bound) {
  std::string why;
  std::string step;
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    why = why_;
    step = step_;
    code = code_;
  }
  log::get("app_lib")->warn("The program did not end within {} ms of {} (held in {}); it ends now with {}",
                            bound.count(), why, step, code);
  end_process_(code);
}

EndGuard& process_end_guard() {
  static EndGuard* const guard = new EndGuard(system_clock(), [](int code) { end_process_now(code); });
  return *guard;
}

}  // namespace vellorand
