#include "audio/audio_encoder.h"

#include <algorithm>
#include <cmath>

#include "audio/mp3_encoder.h"
#include "audio/ogg_opus_writer.h"

namespace vellorand::audio {
namespace {

// Without branches, so that the conversion loops vectorise: NaN becomes 0, the rest is clamped to ±1.
int16_t to_i16(float x) {
  const float number = x == x ? x : 0.0f;
  return static_cast<int16_t>(std::min(std::max(number, -1.0f), 1.0f) * 32767.0f);
}

class Mp3StreamEncoder final : public AudioEncoder {
 public:
  explicit Mp3StreamEncoder(Mp3Encoder encoder) : encoder_(std::move(encoder)) {}

  Result<void> push(std::span<const float> mono) override {
    const bool stereo = encoder_.channels != 1;
    samples_to_i16(mono, stereo, pcm_);
    return encode_mp3_samples(encoder_, pcm_, stereo);
  }

  Result<EncodedAudio> finish() override { return flush_mp3_encoder(std::move(encoder_)); }

 private:
  Mp3Encoder encoder_;
  std::vector<int16_t> pcm_;  // reused for every block
};

// A stereo stream gets the mono signal on both channels, so its per-channel sample count and duration match
// what was recorded.
class OggOpusStreamEncoder final : public AudioEncoder {
 public:
  explicit OggOpusStreamEncoder(OggOpusWriter writer) : writer_(std::move(writer)) {}

  Result<void> push(std::span<const float> mono) override {
    samples_to_i16(mono, writer_.channels != 1, pcm_);
    return push_opus_samples(writer_, pcm_);
  }

  Result<EncodedAudio> finish() override { return finish_opus_stream(std::move(writer_)); }

 private:
  OggOpusWriter writer_;
  std::vector<int16_t> pcm_;  // reused for every block
};

}  // namespace

const char* format_name(AudioFormat format) {
  return format == AudioFormat::Mp3 ? "mp3" : "ogg";
}

Result<std::unique_ptr<AudioEncoder>> make_audio_encoder(AudioFormat format, uint32_t sample_rate,
                                                         uint16_t channels) {
  if (format == AudioFormat::Mp3) {
    auto encoder = init_mp3_encoder(sample_rate, channels);
    if (!encoder.ok()) return Err{encoder.error()};
    return std::unique_ptr<AudioEncoder>(std::make_unique<Mp3StreamEncoder>(std::move(encoder).value()));
  }
  auto writer = init_opus_stream(sample_rate, channels);
  if (!writer.ok()) return Err{writer.error()};
  return std::unique_ptr<AudioEncoder>(std::make_unique<OggOpusStreamEncoder>(std::move(writer).value()));
}

void samples_to_i16(std::span<const float> samples, bool duplicated, std::vector<int16_t>& out) {
  out.resize(duplicated ? samples.size() * 2 : samples.size());
  if (!duplicated) {
    std::transform(samples.begin(), samples.end(), out.begin(), to_i16);
    return;
  }
  for (size_t i = 0; i < samples.size(); ++i) out[2 * i] = out[2 * i + 1] = to_i16(samples[i]);
}

std::vector<int16_t> samples_to_i16(std::span<const float> samples) {
  std::vector<int16_t> out;
  samples_to_i16(samples, false, out);
  return out;
}

std::vector<int16_t> samples_to_i16_duplicated(std::span<const float> samples) {
  std::vector<int16_t> out;
  samples_to_i16(samples, true, out);
  return out;
}

}  // namespace vellorand::audio
