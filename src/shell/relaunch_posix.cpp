#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/relaunch.h"

namespace vellorand::shell {

Result<void> relaunch_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return Err{std::string("cannot run the program again: ") + std::strerror(errno)};
}

}  // namespace vellorand::shell
