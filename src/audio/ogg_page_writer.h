// One logical Ogg stream written into memory (RFC 3533 framing, checksums by libogg).
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace vellorand::audio {

// Pages close only when their 255 lacing values are used up, when a packet must end its page, or at the
// end of stream; each page's granule position is that of the last packet completed on it.
class OggPageWriter {
 public:
  // Errors carry the writer's own text (without the "ogg error: " prefix).
  static Result<OggPageWriter> create(uint32_t serial);

  OggPageWriter(OggPageWriter&& other) noexcept;
  OggPageWriter& operator=(OggPageWriter&&) = delete;
  OggPageWriter(const OggPageWriter&) = delete;
  ~OggPageWriter();

  enum class PacketEnd { Continue, EndPage, EndStream };

  Result<void> write_packet(std::span<const uint8_t> packet, uint64_t granule, PacketEnd end);

  std::vector<uint8_t>& bytes() { return bytes_; }
  std::vector<uint8_t> take_bytes() { return std::move(bytes_); }

 private:
  OggPageWriter() = default;
  void emit_page(const ogg_page& page);
  Result<void> flush_pages();

  ogg_stream_state stream_{};
  bool initialised_ = false;
  int64_t packet_number_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace vellorand::audio
