// SQLite syncs every commit to disk; the tests that open hundreds of databases do not need that
// durability, so including this header sends their temporary folders to memory-backed storage when
// the machine has it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vellorand::testing {

inline const bool kMemoryTempDir = [] {
  std::error_code ec;
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)) {
    ::setenv("TMPDIR", "/dev/shm", 0);
  }
  return true;
}();

}  // namespace vellorand::testing
