#include "backend/upload_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand::backend {

Result<UploadFile> open_upload_file(const std::string& path) {
  const int fd = open_file(utf8::to_path(path), FileOpen::read_no_wait);
  if (fd < 0) return Err{errno_text(errno)};
  return upload_file_from(std::make_shared<const FileDescriptor>(fd));
}

Result<UploadFile> upload_file_from(std::shared_ptr<const FileDescriptor> fd) {
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return Err{errno_text(errno)};
  if (!S_ISREG(info.st_mode)) return Err{std::string(kNotARegularFile)};
  return UploadFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace vellorand::backend
