#include "base/file_descriptor.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace vellorand {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release_and_close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

Result<std::string> read_to_end(int fd) {
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{errno_text(errno)};
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Err{errno_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace vellorand
