#include <execinfo.h>

#include <cstdlib>

#include "base/backtrace.h"

namespace vellorand::panic {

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

}  // namespace vellorand::panic
