// The calling thread's stack for the panic report: one line per frame, each beginning with a new line.
#pragma once

#include <string>

namespace vellorand::panic {

std::string capture_backtrace();

}  // namespace vellorand::panic
