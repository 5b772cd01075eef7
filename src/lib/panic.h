// The panic report: what an exception escaping a thread or task entry leaves in the log.
#pragma once

#include <string_view>

namespace vellorand::panic {

// Writes "panic at <location>: <payload>" and "panic backtrace: <frames>" as errors under `app_lib`,
// and the same report to standard error. Safe from any thread, several at once.
void report_panic(std::string_view location, std::string_view payload);

// The payload text of the exception being handled ("unknown panic payload" for a non-standard one).
// Call only inside a catch block.
const char* current_exception_text();

// Runs `body`; an exception leaving it is reported with `location` and swallowed, so only this
// thread or task ends. Every thread and task entry goes through this barrier.
template <class F>
void run_guarded(std::string_view location, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_panic(location, current_exception_text());
  }
}

}  // namespace vellorand::panic
