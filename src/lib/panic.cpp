#include "lib/panic.h"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "lib/log.h"

namespace vellorand::panic {

namespace {
std::string capture_backtrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "\n  ";
    out += std::to_string(i) + ": " + (symbols != nullptr ? symbols[i] : "?");
  }
  std::free(symbols);
  return out;
}

std::atomic<std::terminate_handler> previous_handler{nullptr};
std::atomic<bool> hook_installed{false};

void terminate_hook() {
  if (std::current_exception()) {
    try {
      throw;
    } catch (...) {
      report_current_exception("std::terminate");
    }
  } else {
    report_panic("std::terminate", "terminate called without an active exception");
  }
  const std::terminate_handler previous = previous_handler.load();
  if (previous != nullptr) previous();
  std::abort();
}
}  // namespace

void report_panic(std::string_view location, std::string_view payload) {
  auto logger = log::get("app_lib");
  logger->error("panic at {}: {}", location, payload);
  logger->error("panic backtrace: {}", capture_backtrace());
  std::fprintf(stderr, "thread panicked at %.*s:\n%.*s\n", static_cast<int>(location.size()), location.data(),
               static_cast<int>(payload.size()), payload.data());
}

const char* current_exception_text() {
  thread_local std::string text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (const std::string& s) {
    text = s;
  } catch (const char* s) {
    text = s;
  } catch (...) {
    text = "unknown panic payload";
  }
  return text.c_str();
}

PanicError::PanicError(const std::string& message, std::source_location where)
    : std::logic_error(message), site_(std::string(where.file_name()) + ":" + std::to_string(where.line())) {}

void raise(const std::string& message, std::source_location where) {
  throw PanicError(message, where);
}

std::optional<std::string> current_exception_site() {
  try {
    throw;
  } catch (const PanicError& e) {
    return e.site();
  } catch (...) {
    return std::nullopt;
  }
}

void report_current_exception(std::string_view entry) {
  const std::string payload = current_exception_text();
  const auto site = current_exception_site();
  report_panic(site ? std::string_view(*site) : entry, payload);
}

void install_panic_hook() {
  if (hook_installed.exchange(true)) return;
  previous_handler.store(std::set_terminate(terminate_hook));
}

}  // namespace vellorand::panic
