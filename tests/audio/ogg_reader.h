// Reads an Ogg stream back for the tests, checking the framing independently of libogg.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vellorand::audio::testing {

struct OggPage {
  uint8_t header_type = 0;  // 0x01 continued, 0x02 beginning of stream, 0x04 end of stream
  int64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  bool crc_ok = false;
  std::vector<uint8_t> lacing;
  std::vector<std::vector<uint8_t>> completed_packets;  // packets that end on this page
};

struct OggStream {
  std::vector<OggPage> pages;
  std::vector<std::vector<uint8_t>> packets;  // all packets, reassembled across pages
  std::string error;                          // empty when the bytes parsed cleanly
};

// The standard Ogg CRC-32 (polynomial 0x04c11db7, no reflection, initial value 0).
uint32_t ogg_crc32(std::span<const uint8_t> bytes);

OggStream parse_ogg(std::span<const uint8_t> bytes);

uint16_t read_le16(std::span<const uint8_t> bytes, size_t offset);
uint32_t read_le32(std::span<const uint8_t> bytes, size_t offset);

}  // namespace vellorand::audio::testing
