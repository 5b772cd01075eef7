#include "updater/package_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file_descriptor.h"
#include "base/ids.h"
#include "base/native_file.h"

namespace vellorand::updater {
namespace {

constexpr std::string_view kPrefix = "vellorand-update-";
constexpr std::string_view kSuffix = ".part";

Err write_failure(int error) {
  return Err{"cannot write the update package: " + errno_text(error)};
}

Result<std::filesystem::path> folder_or_temp(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path where = folder.empty() ? std::filesystem::temp_directory_path(error) : folder;
  if (error) return Err{"cannot find the temporary folder: " + error.message()};
  return where;
}

// A name create() makes: the prefix, a version 4 UUID in lower case, the suffix. Read in the system's
// own characters (wide on Windows), which no conversion of a stranger's name can fail on.
bool is_package_name(const std::filesystem::path::string_type& name) {
  const std::size_t length = kPrefix.size() + 36 + kSuffix.size();
  if (name.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = name[i];
    const std::size_t at = i - kPrefix.size();
    bool fits = false;
    if (i < kPrefix.size()) {
      fits = c == static_cast<unsigned char>(kPrefix[i]);
    } else if (at >= 36) {
      fits = c == static_cast<unsigned char>(kSuffix[at - 36]);
    } else if (at == 8 || at == 13 || at == 18 || at == 23) {
      fits = c == '-';
    } else {
      fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }
    if (!fits) return false;
  }
  return true;
}

}  // namespace

Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
  auto where = folder_or_temp(folder);
  if (!where.ok()) return Err{where.error()};
  // A random name, created exclusively: a file planted at the name is never written through.
  const std::filesystem::path path =
      where.value() / (std::string(kPrefix) + ids::new_uuid_v4() + std::string(kSuffix));
  if (FileDescriptor created(open_file(path, FileOpen::create_private)); !created.ok())
    return Err{"cannot create the update package file: " + errno_text(errno)};
  const auto fail = [&path](std::string what, int reason) -> Err {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return Err{std::move(what) + errno_text(reason)};
  };
  // Held in use from now on, so that another start's clean-up leaves it alone; read-only, so the
  // installer may open it once it is written.
  auto hold = std::make_unique<FileDescriptor>(open_file(path, FileOpen::read));
  if (!hold->ok() || !hold_in_use(hold->get())) {
    const int reason = errno;
    hold.reset();
    return fail("cannot hold the update package file: ", reason);
  }
  // Reopened as a stream for buffered writes: the name is ours now.
  std::FILE* file = open_stdio_file(path, "r+b");
  if (file == nullptr) {
    const int reason = errno;
    hold.reset();
    return fail("cannot open the update package file: ", reason);
  }
  return PackageFile(path, std::move(hold), file);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      hold_(std::move(other.hold_)),
      file_(std::exchange(other.file_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    hold_ = std::move(other.hold_);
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
  hold_.reset();  // closed first: Windows removes no open file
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

std::size_t remove_stale_packages(const std::filesystem::path& folder) {
  auto where = folder_or_temp(folder);
  if (!where.ok()) return 0;
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(where.value(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code status_error;
    if (!is_package_name(it->path().filename().native()) || !it->is_regular_file(status_error) ||
        it->is_symlink(status_error))
      continue;
    if (!remove_unless_in_use(it->path())) ++removed;
  }
  return removed;
}

}  // namespace vellorand::updater
