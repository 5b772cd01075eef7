#include "backend/upload_file.h"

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
  const auto status = file_status(fd->get());
  if (!status) return Err{errno_text(errno)};
  if (!status->regular) return Err{std::string(kNotARegularFile)};
  return UploadFile{std::move(fd), status->size};
}

}  // namespace vellorand::backend
