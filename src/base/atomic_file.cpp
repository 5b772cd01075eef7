#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/file_descriptor.h"

namespace vellorand {

namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path, const std::string& what, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Makes the rename itself durable; a failure here leaves a complete file either way.
void sync_folder(const fs::path& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Result<void> write_file_atomically(const fs::path& path, std::string_view content, Durability durability) {
  static std::atomic<unsigned> counter{0};
  const fs::path folder = folder_of(path);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{"Failed to create folder " + folder.string() + ": " + ec.message()};

  // Built by appends: GCC 12 misreads a chain of string + at -O3 (-Wrestrict).
  std::string temp_name = ".";
  temp_name += path.filename().string();
  temp_name += ".tmp-";
  temp_name += std::to_string(::getpid());
  temp_name += '-';
  temp_name += std::to_string(counter.fetch_add(1));
  const fs::path temp = folder / temp_name;
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Err{describe(temp, "Failed to create", errno)};

  auto fail = [&](const std::string& what) -> Result<void> {
    const int error = errno;
    ::unlink(temp.c_str());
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
  if (durability == Durability::now && ::fsync(fd.get()) != 0) return fail("Failed to flush");
  if (fd.release_and_close() != 0) return fail("Failed to write");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("Failed to replace");
  if (durability == Durability::now) sync_folder(folder);
  return {};
}

Result<void> sync_to_disk(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return Err{describe(path, "Failed to flush", errno)};
  sync_folder(folder_of(path));
  return {};
}

}  // namespace vellorand
