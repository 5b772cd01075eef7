// The recording encoders behind one push/finish interface, and the float-to-16-bit conversion they share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace vellorand::audio {

// A finished file: its bytes and the samples per channel the encoder was given.
struct EncodedAudio {
  std::vector<uint8_t> bytes;
  uint64_t sample_count = 0;
};

// Used by the encoder thread only. After an error the encoder is unusable.
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;

  // Mono samples at the stream's rate; a stereo stream receives each sample on both channels.
  virtual Result<void> push(std::span<const float> mono) = 0;

  // Flushes and closes the stream; called once.
  virtual Result<EncodedAudio> finish() = 0;
};

enum class AudioFormat { Ogg, Mp3 };

const char* format_name(AudioFormat format);  // "ogg" or "mp3"

// Errors carry the AudioError display text ("mp3 error: ...", "opus error: ...", "ogg error: ...").
Result<std::unique_ptr<AudioEncoder>> make_audio_encoder(AudioFormat format, uint32_t sample_rate,
                                                         uint16_t channels);

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero: 1.0 gives 32767, -1.0 gives -32767.
std::vector<int16_t> samples_to_i16(std::span<const float> samples);

// As above, each sample written twice (left = right).
std::vector<int16_t> samples_to_i16_duplicated(std::span<const float> samples);

// The same into `out` (its size set to the result's), whose storage a stream reuses block after block.
void samples_to_i16(std::span<const float> samples, bool duplicated, std::vector<int16_t>& out);

}  // namespace vellorand::audio
