// Files that must not be lost are replaced whole: written to a temporary file beside the target,
// flushed to disk, then renamed over it. A reader sees the old file or the new one, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vellorand {

// Creates missing parent folders. The error text names the file and the system's reason.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace vellorand
