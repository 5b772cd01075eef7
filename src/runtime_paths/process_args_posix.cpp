/*
 * Reads the arguments and the executable's path from Linux's /proc. Unreadable arguments come back
 * as an empty list, while an unreadable path returns an error.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime_paths/dev_identity.h"

namespace vellorand::runtime_paths {

std::vector<std::string> native_process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    // NUL ends each argument, so "a\0\0b\0" gives "a", "" and "b" with no extra entry.
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Result<std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err{ec.message()};
  return path.string();
}

}  // namespace vellorand::runtime_paths
