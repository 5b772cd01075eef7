// A file read through a window of 64 KiB, so that a long recording is never held whole: the container
// walks of the duration probe read small pieces at scattered places, forwards and backwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vellorand::audio {

class FileWindow {
 public:
  static constexpr std::size_t kWindow = 64 * 1024;

  // A file that cannot be opened reads as empty.
  explicit FileWindow(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }

  // `count` bytes at `at` (count <= kWindow), or null when the file ends before them or cannot be read.
  // Valid until the next call.
  const unsigned char* bytes(std::uint64_t at, std::size_t count);

 private:
  std::ifstream file_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::string window_;
};

// The length of an ID3v2 tag at the start of the file, footer included; 0 without one.
std::uint64_t id3v2_length(FileWindow& file);

}  // namespace vellorand::audio
