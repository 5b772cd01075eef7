// The panic report: what an unrecoverable fault leaves in the log. A panic is an exception that
// escapes a thread or task entry (every entry goes through run_guarded, which ends only that thread or
// task) or reaches std::terminate (the installed hook reports it, then the previous handler runs).
#pragma once

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellorand::panic {

// Writes "panic at <location>: <payload>" and "panic backtrace: <frames>" as errors under `app_lib`,
// and the same report to standard error. Safe from any thread, several at once.
void report_panic(std::string_view location, std::string_view payload);

// The payload text of the exception being handled ("unknown panic payload" for a non-standard one).
// Call only inside a catch block.
const char* current_exception_text();

// A broken invariant, carrying where it was raised.
class PanicError : public std::logic_error {
 public:
  PanicError(const std::string& message, std::source_location where);
  // "src/x.cpp:42": the file path, ":" and the line.
  const std::string& site() const { return site_; }

 private:
  std::string site_;
};

// Raises a PanicError at the caller's location.
[[noreturn]] void raise(const std::string& message,
                        std::source_location where = std::source_location::current());

// Where the exception being handled was raised, when it says so. Call only inside a catch block.
std::optional<std::string> current_exception_site();

// Reports the exception being handled at its raise site, or failing that at `entry` (the thread or
// task entry that caught it). Call only inside a catch block.
void report_current_exception(std::string_view entry);

// Runs `body`; an exception leaving it is reported and swallowed, so only this thread or task ends.
// A Guarded value locked when the exception left stays poisoned. Every thread and task entry goes
// through this barrier.
template <class F>
void run_guarded(std::string_view location, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_current_exception(location);
  }
}

}  // namespace vellorand::panic
