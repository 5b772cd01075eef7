/*
 * Serves small reads from one buffered stretch of a file, reloading it only when a request falls
 * outside, and uses the same reads to measure a leading ID3v2 tag.
 */
#include "audio/file_window.h"

#include <algorithm>
#include <cstring>

namespace vellorand::audio {

FileWindow::FileWindow(const std::filesystem::path& path) : file_(path, std::ios::binary) {
  if (file_) {
    file_.seekg(0, std::ios::end);
    const auto end = file_.tellg();
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
}

const unsigned char* FileWindow::bytes(std::uint64_t at, std::size_t count) {
  // The position is checked first, so the subtraction cannot wrap below zero.
  if (count > kWindow || at > size_ || count > size_ - at) return nullptr;
  if (at < start_ || at + count > start_ + window_.size()) {
    // A walk backwards gets the window ending at the bytes asked for, a walk forwards starting at them.
    const std::uint64_t start = at < start_ ? at + count - std::min<std::uint64_t>(at + count, kWindow) : at;
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - start)));
    // A failed read leaves error bits set, and the seek would fail until they are cleared.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(start));
    file_.read(window_.data(), static_cast<std::streamsize>(window_.size()));
    if (file_.gcount() != static_cast<std::streamsize>(window_.size())) {
      window_.clear();
      start_ = 0;
      return nullptr;
    }
    start_ = start;
  }
  return reinterpret_cast<const unsigned char*>(window_.data()) + (at - start_);
}

std::uint64_t id3v2_length(FileWindow& file) {
  const unsigned char* b = file.bytes(0, 10);
  if (b == nullptr || std::memcmp(b, "ID3", 3) != 0) return 0;
  std::uint64_t size = 0;
  // Each size byte carries seven bits: 0, 0, 2, 1 gives 2 x 128 + 1 = 257, so 267 with the header.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (b[i] & 0x7f);
  return 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
}

}  // namespace vellorand::audio
