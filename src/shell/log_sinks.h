// Where the log records go once the shell's log plug-in is set up: "<product>.log" in the log folder
// (the file begun anew with the record that would take it past 40,000 bytes) and standard output, at
// one level for every target.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/result.h"
#include "platform/platform_folders.h"

namespace vellorand::shell {

inline constexpr std::size_t kMaxLogFileBytes = 40000;

struct SinkOptions {
  spdlog::level::level_enum level = spdlog::level::info;
  // The storage paths' log folder; none: `default_log_dir`.
  std::optional<std::filesystem::path> log_dir;
  std::filesystem::path default_log_dir;
  std::string product_name = "Vellorand";
  bool to_stdout = true;
  std::size_t max_file_bytes = kMaxLogFileBytes;
};

// Replaces the outputs of every logger. Returns the log file's path; when the file cannot be opened the
// other outputs are still set up and the error names the file.
Result<std::filesystem::path> configure_sinks(const SinkOptions& options);

// The shell's own log folder for an application identifier, used when the storage paths have none.
std::filesystem::path default_log_dir(platform::PlatformFolders& folders, std::string_view identifier);

}  // namespace vellorand::shell
