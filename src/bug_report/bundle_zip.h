// The bundle archive: every file below the staging folder under its "/"-joined relative name, in path
// order (components compared byte by byte, folders walked depth first where they sort), Deflate at the
// default level, Unix mode 0644, one DOS modification time for every entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace vellorand::bug_report {

// The options every entry gets a copy of.
struct ZipEntryOptions {
  std::chrono::system_clock::time_point modified;  // written as a UTC DOS date and time
};

// DOS date and time fields of a UTC time (1980 to 2107; earlier gives 1980-01-01 00:00:00).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dos_time_utc(std::chrono::system_clock::time_point time);

// Creates (or replaces) `archive` from the files below `staging`. The error is the file system's or the
// archive writer's text.
Result<void> write_bundle_zip(const std::filesystem::path& staging, const std::filesystem::path& archive,
                              const ZipEntryOptions& options);

}  // namespace vellorand::bug_report
