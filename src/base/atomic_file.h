// Files that must not be lost are replaced whole: written to a temporary file beside the target,
// flushed to disk, then renamed over it. A reader sees the old file or the new one, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vellorand {

// When the new file is on the disk.
enum class Durability {
  now,    // flushed before the rename and the folder after it: the call returns once both are durable
  later,  // renamed unflushed: in place at once and kept if the process is killed; sync_to_disk() makes
          // it durable (until then a power loss may leave it missing or short)
};

// Creates missing parent folders. The error text names the file and the system's reason.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   Durability durability = Durability::now);

// Flushes a file and its folder's entry for it to the disk.
Result<void> sync_to_disk(const std::filesystem::path& path);

}  // namespace vellorand
