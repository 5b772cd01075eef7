#include "updater/package_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file_descriptor.h"
#include "base/ids.h"
#include "base/native_file.h"

namespace vellorand::updater {
namespace {

Err write_failure(int error) {
  return Err{"cannot write the update package: " + errno_text(error)};
}

}  // namespace

Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path where = folder.empty() ? std::filesystem::temp_directory_path(error) : folder;
  if (error) return Err{"cannot find the temporary folder: " + error.message()};
  // A random name, created exclusively: a file planted at the name is never written through.
  const std::filesystem::path path = where / ("vellorand-update-" + ids::new_uuid_v4() + ".part");
  if (FileDescriptor created(open_file(path, FileOpen::create_private)); !created.ok())
    return Err{"cannot create the update package file: " + errno_text(errno)};
  // Reopened as a stream for buffered writes: the name is ours now.
  std::FILE* file = open_stdio_file(path, "r+b");
  if (file == nullptr) {
    const int reason = errno;
    std::filesystem::remove(path, error);
    return Err{"cannot open the update package file: " + errno_text(reason)};
  }
  return PackageFile(path, file);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      file_(std::exchange(other.file_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    file_ = std::exchange(other.file_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  release();
}

void PackageFile::release() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(std::exchange(path_, {}), ignored);
  }
}

Result<void> PackageFile::append(std::string_view bytes) {
  if (file_ == nullptr) return Err{"the update package file is closed"};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return write_failure(errno);
  size_ += bytes.size();
  return {};
}

Result<void> PackageFile::finish() {
  if (file_ == nullptr) return {};
  const bool flushed = std::fflush(file_) == 0;
  const int reason = errno;
  const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
  if (!flushed || !closed) return write_failure(flushed ? errno : reason);
  return {};
}

}  // namespace vellorand::updater
