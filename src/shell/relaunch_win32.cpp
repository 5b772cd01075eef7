#include "platform/command_line.h"
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
#include "runtime_paths/dev_identity.h"
#include "shell/relaunch.h"

namespace vellorand::shell {

Result<void> relaunch_self(const std::vector<std::string>& args) {
  auto program = runtime_paths::executable_path();
  if (!program.ok()) return Err{"cannot find the program's own file: " + program.error()};
  // The executable's full path stands for args[0], which may be a bare name the search path resolved.
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  const auto line = platform::windows_command_line(program.value(), rest);
  if (!line) return Err{"cannot write a command line for " + program.value()};
  const auto wide_line = platform::win32::wide(*line);
  if (!wide_line) return Err{"an argument is not valid UTF-8"};
  auto started = platform::win32::start_process(*wide_line, false, platform::win32::ChildStdio{});
  if (!started) return Err{"cannot run the program again: " + started.error().message};
  return {};
}

}  // namespace vellorand::shell
