// Opus packets (libopus, VoIP, 24 kbit/s, 20 ms frames) in an Ogg stream: the default recording format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_encoder.h"
#include "audio/ogg_page_writer.h"
#include "base/result.h"

struct OpusEncoder;

namespace vellorand::audio {

struct OpusEncoderDestroyer {
  void operator()(OpusEncoder* encoder) const;
};

inline constexpr const char* kOpusVendor = "vellorand-opus";

// Always holds back the most recent packet so that the end-of-stream flag and the final granule position
// can be put on the true last packet.
struct OggOpusWriter {
  explicit OggOpusWriter(OggPageWriter page_writer) : pages(std::move(page_writer)) {}

  OggPageWriter pages;
  std::unique_ptr<OpusEncoder, OpusEncoderDestroyer> encoder;
  int channels = 1;              // 1 or 2
  size_t frame_size = 0;         // samples per channel in 20 ms
  std::vector<int16_t> pending;  // interleaved samples not yet encoded
  std::optional<std::vector<uint8_t>> held_packet;
  uint64_t held_granule = 0;
  uint64_t encoded_count = 0;  // samples per channel encoded, saturating
  uint64_t input_count = 0;    // samples per channel pushed, saturating
  uint32_t serial = 0;
  uint32_t lookahead = 0;  // encoder lookahead in samples at the input rate
  uint32_t input_rate = 0;
};

// Sample count at the input rate to a 48 kHz granule position (integer division).
uint64_t opus_granule(uint32_t input_rate, uint64_t sample_count);

// Writes the OpusHead and OpusTags pages. Errors carry the full "opus error: " or "ogg error: " text.
Result<OggOpusWriter> init_opus_stream(uint32_t input_rate, uint16_t channels);

// Interleaved samples; whole 20 ms frames are encoded at once, the rest waits. An empty block does nothing.
Result<void> push_opus_samples(OggOpusWriter& writer, std::span<const int16_t> samples);

// Pads with silence to cover the encoder's lookahead, writes the last packet with the end-of-stream flag.
Result<EncodedAudio> finish_opus_stream(OggOpusWriter&& writer);

}  // namespace vellorand::audio
