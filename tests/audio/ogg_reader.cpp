/*
 * Takes an Ogg stream apart for tests, independent of any Ogg library. parse_ogg walks the bytes
 * page by page, checks each page's CRC and joins segments into packets, which may run on from one
 * page to the next. Broken framing ends the walk with an error text, and the pages read up to then
 * stay in the result.
 */
#include "ogg_reader.h"

#include <array>

namespace vellorand::audio::testing {

// Ogg's CRC runs from the high bit down, starts at 0 and has no final inversion, so the common
// zlib CRC-32 gives other values. The table is built once, on the first call.
uint32_t ogg_crc32(std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (const uint8_t b : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xff];
  return crc;
}

uint16_t read_le16(std::span<const uint8_t> b, size_t o) {
  return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}

uint32_t read_le32(std::span<const uint8_t> b, size_t o) {
  return static_cast<uint32_t>(b[o]) | (static_cast<uint32_t>(b[o + 1]) << 8) |
         (static_cast<uint32_t>(b[o + 2]) << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

OggStream parse_ogg(std::span<const uint8_t> bytes) {
  OggStream stream;
  std::vector<uint8_t> partial;
  size_t at = 0;
  while (at < bytes.size()) {
    // The length test comes first: it makes the reads of the fixed 27-byte header below stay
    // inside the span.
    if (bytes.size() - at < 27 || bytes[at] != 'O' || bytes[at + 1] != 'g' || bytes[at + 2] != 'g' ||
        bytes[at + 3] != 'S') {
      stream.error = "no page capture pattern at offset " + std::to_string(at);
      return stream;
    }
    OggPage page;
    page.header_type = bytes[at + 5];
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | bytes[at + 6 + static_cast<size_t>(i)];
    page.granule = static_cast<int64_t>(granule);
    page.serial = read_le32(bytes, at + 14);
    page.sequence = read_le32(bytes, at + 18);
    const uint32_t crc = read_le32(bytes, at + 22);
    const size_t segments = bytes[at + 26];
    if (bytes.size() - at < 27 + segments) {
      stream.error = "truncated segment table";
      return stream;
    }
    page.lacing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 27),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments));
    size_t body_len = 0;
    for (const uint8_t l : page.lacing) body_len += l;
    const size_t page_len = 27 + segments + body_len;
    if (bytes.size() - at < page_len) {
      stream.error = "truncated page body";
      return stream;
    }
    std::vector<uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + page_len));
    copy[22] = copy[23] = copy[24] = copy[25] = 0;
    // A wrong CRC is only recorded. The walk goes on, so a test can look at the damaged page.
    page.crc_ok = ogg_crc32(copy) == crc;
    size_t body = at + 27 + segments;
    for (const uint8_t l : page.lacing) {
      partial.insert(partial.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body),
                     bytes.begin() + static_cast<std::ptrdiff_t>(body + l));
      body += l;
      // A lacing value of 255 means the packet continues, and a smaller one ends it: 600 bytes are
      // 255, 255, 90, and 510 bytes are 255, 255, 0.
      if (l < 255) {
        page.completed_packets.push_back(partial);
        stream.packets.push_back(std::move(partial));
        partial.clear();
      }
    }
    stream.pages.push_back(std::move(page));
    at += page_len;
  }
  if (!partial.empty()) stream.error = "stream ends inside a packet";
  return stream;
}

}  // namespace vellorand::audio::testing
