// An owned POSIX file descriptor, and whole reads and writes on one with the system's error text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorand {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports close()'s result (a write error may surface only here).
  int release_and_close();

 private:
  int fd_;
};

// The system's text for an errno value.
std::string errno_text(int error);

// Everything from the current offset to the end; EINTR is retried.
Result<std::string> read_to_end(int fd);
// All bytes; EINTR is retried.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace vellorand
