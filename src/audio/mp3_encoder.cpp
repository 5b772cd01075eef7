#include "audio/mp3_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "audio/audio_error.h"

namespace vellorand::audio {
namespace {

constexpr int kBitrateKbps = 24;
constexpr int kQuality = 5;
constexpr size_t kLameReserve = 7200;  // LAME's worst case: 1.25 x samples + 7200 bytes

Err mp3_failure(std::string text) {
  return Err{AudioError::mp3(std::move(text)).message()};
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Room for `reserve` bytes of LAME's output. The worst case is far above what a block gives, so LAME
// writes into the encoder's reused scratch space and only the bytes written are appended to the output.
unsigned char* reserve_scratch(Mp3Encoder& encoder, size_t reserve) {
  if (encoder.scratch.size() < reserve) encoder.scratch.resize(reserve);
  return encoder.scratch.data();
}

void append_written(Mp3Encoder& encoder, int written) {
  encoder.output.insert(encoder.output.end(), encoder.scratch.data(), encoder.scratch.data() + written);
}

}  // namespace

void LameCloser::operator()(lame_global_struct* handle) const {
  if (handle != nullptr) lame_close(handle);
}

Result<Mp3Encoder> init_mp3_encoder(uint32_t sample_rate, uint16_t channels) {
  Mp3Encoder encoder;
  encoder.handle.reset(lame_init());
  if (!encoder.handle) return mp3_failure("failed to init mp3 encoder");
  encoder.channels = channels <= 1 ? 1 : 2;
  lame_t gf = encoder.handle.get();
  const int rate = static_cast<int>(std::min<uint32_t>(sample_rate, INT_MAX));
  for (const int code : {lame_set_num_channels(gf, encoder.channels), lame_set_in_samplerate(gf, rate),
                         lame_set_brate(gf, kBitrateKbps), lame_set_quality(gf, kQuality)}) {
    if (code < 0) return mp3_failure(lame_setup_error_text(code));
  }
  if (const int code = lame_init_params(gf); code < 0) return mp3_failure(lame_setup_error_text(code));
  return encoder;
}

Result<void> encode_mp3_samples(Mp3Encoder& encoder, std::span<const int16_t> samples, bool interleaved) {
  if (samples.empty()) return {};
  if (!encoder.handle) return mp3_failure(lame_encode_error_text(-3));
  const size_t n = samples.size();
  const size_t reserve = std::min<size_t>(n + (n + 3) / 4 + kLameReserve, INT_MAX);
  unsigned char* out = reserve_scratch(encoder, reserve);
  int written = 0;
  uint64_t per_channel = 0;
  if (interleaved) {
    per_channel = n / static_cast<size_t>(encoder.channels);
    written = lame_encode_buffer_interleaved(encoder.handle.get(), const_cast<short*>(samples.data()),
                                             static_cast<int>(n / 2), out, static_cast<int>(reserve));
  } else {
    per_channel = n;
    written = lame_encode_buffer(encoder.handle.get(), samples.data(), nullptr, static_cast<int>(n), out,
                                 static_cast<int>(reserve));
  }
  if (written < 0) return mp3_failure(lame_encode_error_text(written));
  append_written(encoder, written);
  encoder.sample_count = saturating_add(encoder.sample_count, per_channel);
  return {};
}

Result<EncodedAudio> flush_mp3_encoder(Mp3Encoder&& encoder) {
  Mp3Encoder owned = std::move(encoder);
  if (!owned.handle) return mp3_failure(lame_encode_error_text(-3));
  unsigned char* out = reserve_scratch(owned, kLameReserve);
  const int written = lame_encode_flush(owned.handle.get(), out, static_cast<int>(kLameReserve));
  owned.handle.reset();
  if (written < 0) return mp3_failure(lame_encode_error_text(written));
  append_written(owned, written);
  return EncodedAudio{std::move(owned.output), owned.sample_count};
}

}  // namespace vellorand::audio
