#include "base/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/backtrace.h"
#include "base/log.h"

namespace vellorand::panic {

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

}  // namespace vellorand::panic
