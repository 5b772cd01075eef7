/*
 * Packs a staging folder into one ZIP archive with libzip. `write_bundle_zip` opens the archive,
 * has `BundleWalker` queue the files folder by folder, and closes it; libzip reads the queued
 * files during `zip_close`, so they must stay unchanged until then. An earlier return leaves the
 * archive to `ZipPtr`, which discards it. The DOS time is computed once and stamped on every
 * entry.
 */
#include "bug_report/bundle_zip.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand::bug_report {

namespace fs = std::filesystem;

namespace {

// File type and permission bits of a Unix mode. ZIP keeps them in the upper half of the external
// attributes, hence the shift by 16 at the point of use.
constexpr zip_uint32_t kRegularFile0644 = 0100644;

// The archive being written; discarded unless `close` succeeded.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

std::string archive_error(zip_t* archive) {
  return zip_strerror(archive);
}

// Borrows the archive and holds `root` by reference, so both must outlive the walker.
class BundleWalker {
 public:
  BundleWalker(zip_t* archive, const fs::path& root, const ZipEntryOptions& options)
      : archive_(archive), root_(root), dos_(dos_time_utc(options.modified)) {}

  // Lists the folder, sorts it by path and adds its files, walking sub-folders where they sort.
  Result<void> walk(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    if (ec) return Err{ec.message()};
    std::sort(entries.begin(), entries.end());  // component by component, bytes compared
    for (const auto& entry : entries) {
      // `symlink_status` does not follow links, so a link to a folder is never walked and the
      // recursion cannot run in circles. Folders get no entry of their own; an empty one leaves no
      // trace in the archive.
      if (fs::is_directory(fs::symlink_status(entry, ec))) {
        if (auto walked = walk(entry); !walked.ok()) return walked;
      } else if (auto added = add_file(entry); !added.ok()) {
        return added;
      }
    }
    return {};
  }

 private:
  Result<void> add_file(const fs::path& file) {
    std::string name = utf8::lossy(utf8::from_path(fs::relative(file, root_)));
    std::replace(name.begin(), name.end(), '\\', '/');
    FILE* handle = open_stdio_file(file, "rb");
    if (handle == nullptr) return Err{std::generic_category().message(errno)};
    // The source owns the handle from here on, also when adding fails.
    zip_source_t* source = zip_source_filep(archive_, handle, 0, -1);
    if (source == nullptr) {
      std::fclose(handle);
      return Err{archive_error(archive_)};
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // libzip takes over the source only when the add succeeds; on failure it is freed here, which
    // also closes the file.
    if (index < 0) {
      zip_source_free(source);
      return Err{archive_error(archive_)};
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) != 0 ||
        zip_file_set_dostime(archive_, at, dos_.time, dos_.date, 0) != 0) {
      return Err{archive_error(archive_)};
    }
    return {};
  }

  zip_t* archive_;
  const fs::path& root_;
  DosTime dos_;
};

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  const int year = static_cast<int>(ymd.year());
  // The year has seven bits, 0 to 127 counted from 1980, so years outside that range are clamped.
  // Month and day count from 1, so an all-zero date would not be valid.
  if (year < 1980) return DosTime{0, (1 << 5) | 1};
  if (year > 2107)
    return DosTime{static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
                   static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  // Seconds are stored halved: 2024-03-05 14:30:21 gives time 14 * 2048 + 30 * 32 + 10 = 29642 and
  // date 44 * 512 + 3 * 32 + 5 = 22629.
  DosTime out;
  out.time = static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                        (clock.seconds().count() / 2));
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                        static_cast<unsigned>(ymd.day()));
  return out;
}

Result<void> write_bundle_zip(const fs::path& staging, const fs::path& archive,
                              const ZipEntryOptions& options) {
  int error = 0;
  ZipPtr zip(zip_open(utf8::from_path(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    return Err{std::move(text)};
  }
  BundleWalker walker(zip.get(), staging, options);
  if (auto walked = walker.walk(staging); !walked.ok()) return walked;
  // A failed close leaves the archive open, so its error can still be read here before `zip`
  // discards it.
  if (zip_close(zip.get()) != 0) return Err{archive_error(zip.get())};
  zip.release();  // closed: nothing left to discard
  return {};
}

}  // namespace vellorand::bug_report
