// A file opened to be uploaded: checked to be a regular file once open, and read while the request goes
// out instead of being copied into memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/result.h"

namespace vellorand::backend {

// What a path that names a folder, a named pipe, a device or a socket is refused with.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

struct UploadFile {
  std::shared_ptr<const FileDescriptor> fd;
  std::uint64_t size = 0;  // at the check; a file that shrinks later fails the upload
};

// Opens `path` without waiting (a named pipe would block the open until a writer comes) and keeps it
// only when it is a regular file; otherwise the system's text, or kNotARegularFile.
Result<UploadFile> open_upload_file(const std::string& path);
// The same check on a descriptor already open.
Result<UploadFile> upload_file_from(std::shared_ptr<const FileDescriptor> fd);

}  // namespace vellorand::backend
