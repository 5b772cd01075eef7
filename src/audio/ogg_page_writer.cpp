#include "audio/ogg_page_writer.h"

#include <climits>
#include <cstring>

namespace vellorand::audio {
namespace {

constexpr long kLacingValuesPerPage = 255;
// libogg's fill variant closes a page early once it holds this many bytes; asking for more than a page can
// ever hold leaves the 255 lacing values as the only limit.
constexpr int kNoByteLimit = INT_MAX;

}  // namespace

Result<OggPageWriter> OggPageWriter::create(uint32_t serial) {
  OggPageWriter writer;
  if (ogg_stream_init(&writer.stream_, static_cast<int>(serial)) != 0) {
    return Err{"failed to initialise the Ogg stream"};
  }
  writer.initialised_ = true;
  return writer;
}

OggPageWriter::OggPageWriter(OggPageWriter&& other) noexcept
    : stream_(other.stream_),
      initialised_(other.initialised_),
      packet_number_(other.packet_number_),
      bytes_(std::move(other.bytes_)) {
  // The buffers now belong to this writer; the moved-from one must not free them.
  other.initialised_ = false;
  std::memset(&other.stream_, 0, sizeof(other.stream_));
}

OggPageWriter::~OggPageWriter() {
  if (initialised_) ogg_stream_clear(&stream_);
}

void OggPageWriter::emit_page(const ogg_page& page) {
  bytes_.insert(bytes_.end(), page.header, page.header + page.header_len);
  bytes_.insert(bytes_.end(), page.body, page.body + page.body_len);
}

Result<void> OggPageWriter::flush_pages() {
  ogg_page page;
  while (ogg_stream_flush_fill(&stream_, &page, kNoByteLimit) != 0) emit_page(page);
  if (ogg_stream_check(&stream_) != 0) return Err{"Ogg stream is in an invalid state"};
  return {};
}

Result<void> OggPageWriter::write_packet(std::span<const uint8_t> data, uint64_t granule, PacketEnd end) {
  if (!initialised_ || ogg_stream_check(&stream_) != 0) return Err{"Ogg stream is in an invalid state"};
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(data.data());
  packet.bytes = static_cast<long>(data.size());
  packet.b_o_s = packet_number_ == 0 ? 1 : 0;
  packet.e_o_s = end == PacketEnd::EndStream ? 1 : 0;
  packet.granulepos = static_cast<ogg_int64_t>(granule);
  packet.packetno = packet_number_++;
  if (ogg_stream_packetin(&stream_, &packet) != 0) return Err{"failed to add a packet to the Ogg stream"};
  if (end != PacketEnd::Continue) return flush_pages();
  ogg_page page;
  while (stream_.lacing_fill >= kLacingValuesPerPage) {
    if (ogg_stream_flush_fill(&stream_, &page, kNoByteLimit) == 0) break;
    emit_page(page);
  }
  return {};
}

}  // namespace vellorand::audio
