// SQLite syncs every commit to disk; these tests open hundreds of databases and do not need that
// durability, so their temporary folders go to memory-backed storage when the machine has it.
#include <cstdlib>
#include <filesystem>

namespace {

const bool kMemoryTempDir = [] {
  std::error_code ec;
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)) {
    ::setenv("TMPDIR", "/dev/shm", 0);
  }
  return true;
}();

}  // namespace
