// MP3 through LAME: 24 kbit/s constant bit rate, quality 5.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_encoder.h"
#include "base/result.h"

struct lame_global_struct;

namespace vellorand::audio {

struct LameCloser {
  void operator()(lame_global_struct* handle) const;
};

struct Mp3Encoder {
  std::unique_ptr<lame_global_struct, LameCloser> handle;  // closed when finished or dropped
  std::vector<uint8_t> output;
  std::vector<unsigned char> scratch;  // where LAME writes a block; grown, never cleared, between blocks
  uint64_t sample_count = 0;           // samples per channel handed to LAME, saturating
  int channels = 1;                    // 1 or 2
};

Result<Mp3Encoder> init_mp3_encoder(uint32_t sample_rate, uint16_t channels);

// Interleaved samples are left/right pairs; mono blocks are a single channel. An empty block does nothing.
Result<void> encode_mp3_samples(Mp3Encoder& encoder, std::span<const int16_t> samples, bool interleaved);

// Consumes the encoder: the handle is closed whatever the outcome.
Result<EncodedAudio> flush_mp3_encoder(Mp3Encoder&& encoder);

}  // namespace vellorand::audio
