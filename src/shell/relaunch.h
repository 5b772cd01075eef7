// Starting this program again with the arguments it was started with: the process plug-in's restart.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace vellorand::shell {

// Runs the program's own executable again with `args` (args[0] being the name it was started as). Release
// the single instance first: the new process must find it free, or it would hand over to this one.
// - POSIX: replaces this process (execv of /proc/self/exe), so it returns only with an error.
// - Windows: CreateProcessW of the executable's path, each argument quoted so that the new process's
//   CommandLineToArgvW gives them back, inheriting no handle; returns once it started, and this process
//   then carries on to its own end.
Result<void> relaunch_self(const std::vector<std::string>& args);

}  // namespace vellorand::shell
