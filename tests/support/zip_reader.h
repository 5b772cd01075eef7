// Archives read back with libzip, entry by entry, as an unpacking tool sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellorand::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
  std::uint32_t unix_mode = 0;
  std::uint8_t opsys = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// Every entry in archive order; a failure to open or read is a test failure.
std::vector<ZipEntry> read_zip(const std::filesystem::path& archive);

}  // namespace vellorand::testing
