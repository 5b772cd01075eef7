// The encoder path's bytes for a fixed input, pinned: a change to how the samples travel (buffers,
// downmix, resampler) must leave what is uploaded exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/encoder_thread.h"

namespace vellorand::audio {
namespace {

// A tone per channel with a little deterministic noise; `frames` frames of `channels` interleaved.
std::vector<float> fixed_input(uint32_t rate, uint16_t channels, size_t frames) {
  std::vector<float> out;
  out.reserve(frames * channels);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / rate;
      const double tone = 0.4 * std::sin(2.0 * M_PI * (440.0 + 220.0 * c) * t);
      out.push_back(static_cast<float>(tone + (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.05));
    }
  }
  return out;
}

// The Ogg serial number is random per recording: zero it and the page checksums that cover it.
std::vector<uint8_t> without_ogg_serials(std::vector<uint8_t> bytes) {
  size_t at = 0;
  while (at + 27 <= bytes.size() && bytes[at] == 'O' && bytes[at + 1] == 'g' && bytes[at + 2] == 'g') {
    const size_t segments = bytes[at + 26];
    size_t body = 0;
    for (size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i) body += bytes[at + 27 + i];
    for (size_t i = 14; i < 18; ++i) bytes[at + i] = 0;  // serial
    for (size_t i = 22; i < 26; ++i) bytes[at + i] = 0;  // CRC
    at += 27 + segments + body;
  }
  EXPECT_EQ(at, bytes.size()) << "not a whole number of Ogg pages";
  return bytes;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST(EncoderOutputIdentity, AFixedInputGivesTheSameBytesAsBefore) {
  struct Case {
    const char* name;
    uint32_t source_rate;
    uint16_t source_channels;
    uint32_t target_rate;
    uint16_t target_channels;
    AudioFormat format;
    size_t size;
    uint64_t hash;
  };
  const Case cases[] = {
      {"48 kHz stereo to 16 kHz mono Ogg", 48000, 2, 16000, 1, AudioFormat::Ogg, 9827, 0xca9e940189ad6bdeull},
      {"48 kHz stereo to 16 kHz mono MP3", 48000, 2, 16000, 1, AudioFormat::Mp3, 9612, 0x391f2149ab8b36f9ull},
      {"44.1 kHz mono to 16 kHz Ogg", 44100, 1, 16000, 1, AudioFormat::Ogg, 9797, 0x4f94739806483169ull},
      {"44.1 kHz stereo to 16 kHz mono MP3", 44100, 2, 16000, 1, AudioFormat::Mp3, 9612,
       0xb17d770e49f8d59cull},
      {"16 kHz mono as it is, Ogg", 16000, 1, 16000, 1, AudioFormat::Ogg, 9827, 0x6d09565304b1ddf3ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = fixed_input(c.source_rate, c.source_channels, c.source_rate * 31 / 10 + 7);
    auto [stop_tx, stop_rx] = make_channel<StopMessage>(kUnbounded);
    EncoderStart start{std::move(stop_rx),
                       std::make_shared<SharedSampleBuffer>(),
                       std::make_shared<std::atomic<bool>>(true),
                       c.source_rate,
                       c.target_rate,
                       c.source_channels,
                       c.target_channels,
                       c.format};
    // Appended in odd blocks, as a capture callback would.
    for (size_t at = 0; at < input.size(); at += 4801) {
      start.buffer->append(std::span(input).subspan(at, std::min<size_t>(4801, input.size() - at)));
    }
    auto out = run_audio_encoder(std::move(start));
    ASSERT_TRUE(out.ok()) << out.error();
    auto bytes = out.value().bytes;
    if (c.format == AudioFormat::Ogg) bytes = without_ogg_serials(std::move(bytes));
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(fnv1a(bytes), c.hash);
  }
}

}  // namespace
}  // namespace vellorand::audio
