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
constexpr std::string_view kSuffix = "-setup.exe";
// What earlier versions wrote in the temporary folder: the partial package, and the installer's copy
// ("<process id>-<milliseconds>-<attempt>-setup.exe" after the prefix).
constexpr std::string_view kPartialSuffix = ".part";

Err write_failure(int error) {
  return Err{"cannot write the update package: " + errno_text(error)};
}

Result<std::filesystem::path> folder_or_temp(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path where = folder.empty() ? std::filesystem::temp_directory_path(error) : folder;
  if (error) return Err{"cannot find the temporary folder: " + error.message()};
  return where;
}

using NativeName = std::filesystem::path::string_type;

// Whether `name` from `at` on is exactly `text`.
bool is_text_at(const NativeName& name, std::size_t at, std::string_view text) {
  if (name.size() < at || name.size() - at != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (name[at + i] != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

// A version 4 UUID in lower case at `at`.
bool is_uuid_at(const NativeName& name, std::size_t at) {
  if (name.size() < at + 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const auto c = name[at + i];
    const bool fits = (i == 8 || i == 13 || i == 18 || i == 23)
                          ? c == '-'
                          : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!fits) return false;
  }
  return true;
}

// Three groups of decimal digits joined by "-" at `at`, then `suffix`.
bool is_numbers_then_at(const NativeName& name, std::size_t at, std::string_view suffix) {
  for (int group = 0; group < 3; ++group) {
    const std::size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == start || at - start > 20) return false;
    if (group < 2 && (at >= name.size() || name[at++] != '-')) return false;
  }
  return is_text_at(name, at, suffix);
}

// A name create() makes (the prefix, a version 4 UUID in lower case, the suffix), or one of an earlier
// version's. Read in the system's own characters (wide on Windows), which no conversion of a stranger's
// name can fail on.
bool is_package_name(const NativeName& name) {
  if (name.size() < kPrefix.size() || !is_text_at(name.substr(0, kPrefix.size()), 0, kPrefix)) return false;
  const std::size_t at = kPrefix.size();
  if (is_uuid_at(name, at))
    return is_text_at(name, at + 36, kSuffix) || is_text_at(name, at + 36, kPartialSuffix);
  return is_numbers_then_at(name, at, kSuffix);
}

}  // namespace

Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
  auto where = folder_or_temp(folder);
  if (!where.ok()) return Err{where.error()};
  if (std::error_code made; !std::filesystem::create_directories(where.value(), made) && made)
    return Err{"cannot create the update folder: " + made.message()};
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
  // From here to the installer's start nothing may change the file: what is verified next is what runs.
  auto sealed = std::make_unique<FileDescriptor>(open_file(path_, FileOpen::read_no_writers));
  if (!sealed->ok()) {
    return Err{errno == EBUSY ? std::string("another program holds the update package open for writing")
                              : "cannot hold the update package file: " + errno_text(errno)};
  }
  hold_ = std::move(sealed);  // the earlier hold goes first: its lock would keep out the new one's
  if (!hold_in_use(hold_->get())) return Err{"cannot hold the update package file: " + errno_text(errno)};
  return {};
}

SweptPackages remove_stale_packages(const std::filesystem::path& folder) {
  auto where = folder_or_temp(folder);
  if (!where.ok()) return {};
  SweptPackages swept;
  std::error_code error;
  for (std::filesystem::directory_iterator it(where.value(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code status_error;
    if (!is_package_name(it->path().filename().native()) || !it->is_regular_file(status_error) ||
        it->is_symlink(status_error))
      continue;
    if (!remove_unless_in_use(it->path())) {
      ++swept.removed;
    } else if (std::filesystem::exists(it->path(), status_error)) {
      ++swept.in_use;
    }
  }
  return swept;
}

}  // namespace vellorand::updater
