#include "base/atomic_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand {

namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path, const std::string& what, const std::error_code& error) {
  return what + " " + utf8::from_path(path) + ": " + error.message();
}

}  // namespace

Result<void> write_file_atomically(const fs::path& path, std::string_view content, Durability durability) {
  static std::atomic<unsigned> counter{0};
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{"Failed to create folder " + utf8::from_path(folder) + ": " + ec.message()};

  // Built by appends: GCC 12 misreads a chain of string + at -O3 (-Wrestrict).
  std::string temp_name = ".";
  temp_name += utf8::from_path(path.filename());
  temp_name += ".tmp-";
  temp_name += std::to_string(::getpid());
  temp_name += '-';
  temp_name += std::to_string(counter.fetch_add(1));
  const fs::path temp = folder / utf8::to_path(temp_name);
  FileDescriptor fd(open_file(temp, FileOpen::create_new));
  if (fd.get() < 0) return Err{describe(temp, "Failed to create", {errno, std::generic_category()})};

  auto fail = [&](const std::string& what, std::error_code error = {}) -> Result<void> {
    if (!error) error = {errno, std::generic_category()};
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Err{describe(path, what, error)};
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (durability == Durability::now) {
    if (auto synced = sync_file(fd.get())) return fail("Failed to flush", synced);
  }
  if (fd.release_and_close() != 0) return fail("Failed to write");
  if (auto replaced = replace_file(temp, path, durability == Durability::now))
    return fail("Failed to replace", replaced);
  return {};
}

Result<void> sync_to_disk(const fs::path& path) {
  if (auto synced = sync_path(path)) return Err{describe(path, "Failed to flush", synced)};
  return {};
}

}  // namespace vellorand
