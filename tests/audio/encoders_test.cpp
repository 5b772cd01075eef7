#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lame/lame.h>
#include <opus/opus.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/audio_encoder.h"
#include "audio/mp3_encoder.h"
#include "audio/ogg_opus_writer.h"
#include "ogg_reader.h"

namespace vellorand::audio {
namespace {

using ::testing::ElementsAre;
using testing::OggStream;
using testing::parse_ogg;
using testing::read_le16;
using testing::read_le32;

std::vector<float> tone(size_t n, uint32_t rate, float amplitude = 0.3f, double hz = 440.0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return v;
}

OggOpusWriter make_writer(uint32_t rate, uint16_t channels = 1) {
  auto w = init_opus_stream(rate, channels);
  EXPECT_TRUE(w.ok()) << w.error();
  return std::move(w).value();
}

EncodedAudio finish(OggOpusWriter& w) {
  auto out = finish_opus_stream(std::move(w));
  EXPECT_TRUE(out.ok()) << out.error();
  return std::move(out).value();
}

// Decodes every audio packet at 48 kHz and applies the pre-skip and the end trimming of the last granule.
std::vector<float> decode_opus(const OggStream& s, int channels) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, channels, &error);
  EXPECT_EQ(error, OPUS_OK);
  std::vector<float> pcm;
  std::vector<float> frame(5760 * static_cast<size_t>(channels));
  for (size_t p = 2; p < s.packets.size(); ++p) {
    const int n = opus_decode_float(decoder, s.packets[p].data(),
                                    static_cast<opus_int32>(s.packets[p].size()), frame.data(), 5760, 0);
    EXPECT_GT(n, 0);
    pcm.insert(pcm.end(), frame.begin(), frame.begin() + n * channels);
  }
  opus_decoder_destroy(decoder);
  const size_t pre_skip = read_le16(s.packets[0], 10);
  const auto end = static_cast<size_t>(s.pages.back().granule);
  EXPECT_LE(end * static_cast<size_t>(channels), pcm.size());
  return {pcm.begin() + static_cast<std::ptrdiff_t>(pre_skip * static_cast<size_t>(channels)),
          pcm.begin() + static_cast<std::ptrdiff_t>(end * static_cast<size_t>(channels))};
}

double rms(std::span<const float> v) {
  double sum = 0;
  for (const float x : v) sum += static_cast<double>(x) * x;
  return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

TEST(SamplesToI16Test, ClampsScalesAndTruncatesTowardZero) {
  EXPECT_THAT(samples_to_i16(std::vector<float>{0.5f, -0.5f, 1.5f, 1.0f, -1.0f, -7.0f, 0.0f, 1e-6f, NAN}),
              ElementsAre(16383, -16383, 32767, 32767, -32767, -32767, 0, 0, 0));
  EXPECT_THAT(samples_to_i16_duplicated(std::vector<float>{0.5f, -1.0f}),
              ElementsAre(16383, 16383, -32767, -32767));
}

// Both encoders behind the one interface: one second of tone, then the file's own markers and counts.
TEST(AudioEncoderTest, BothFormatsEncodeThroughPushAndFinish) {
  struct Case {
    AudioFormat format;
    uint16_t channels;
  };
  for (const Case c : {Case{AudioFormat::Ogg, 1}, Case{AudioFormat::Mp3, 1}, Case{AudioFormat::Ogg, 2},
                       Case{AudioFormat::Mp3, 2}}) {
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + std::to_string(c.channels) + " ch");
    auto encoder = make_audio_encoder(c.format, 16000, c.channels);
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    const auto input = tone(16000, 16000);
    for (size_t at = 0; at < input.size(); at += 1000) {
      ASSERT_TRUE(encoder.value()->push(std::span(input).subspan(at, 1000)).ok());
    }
    auto out = encoder.value()->finish();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value().sample_count, 16000u);
    const auto& bytes = out.value().bytes;
    ASSERT_GT(bytes.size(), 4u);
    if (c.format == AudioFormat::Ogg) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "OggS");
    } else {
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
    }
  }
}

TEST(OggOpusTest, HeaderPagesCarryOpusHeadAndOpusTags) {
  auto w = make_writer(16000);
  const uint32_t lookahead = w.lookahead;
  EXPECT_GT(lookahead, 0u);
  const auto s = parse_ogg(w.pages.bytes());
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.pages.size(), 2u);

  const auto& head = s.pages[0];
  EXPECT_EQ(head.header_type, 0x02);
  EXPECT_EQ(head.granule, 0);
  EXPECT_EQ(head.sequence, 0u);
  ASSERT_EQ(head.completed_packets.size(), 1u);
  const auto& h = head.completed_packets[0];
  ASSERT_EQ(h.size(), 19u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "OpusHead");
  EXPECT_EQ(h[8], 1);
  EXPECT_EQ(h[9], 1);
  EXPECT_EQ(read_le16(h, 10), lookahead * 3);
  EXPECT_EQ(read_le32(h, 12), 16000u);
  EXPECT_EQ(read_le16(h, 16), 0);
  EXPECT_EQ(h[18], 0);

  const auto& tags = s.pages[1];
  EXPECT_EQ(tags.header_type, 0x00);
  EXPECT_EQ(tags.granule, 0);
  EXPECT_EQ(tags.sequence, 1u);
  ASSERT_EQ(tags.completed_packets.size(), 1u);
  const auto& t = tags.completed_packets[0];
  ASSERT_EQ(t.size(), 30u);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 8), "OpusTags");
  EXPECT_EQ(read_le32(t, 8), 14u);
  EXPECT_EQ(std::string(t.begin() + 12, t.begin() + 26), "vellorand-opus");
  EXPECT_EQ(read_le32(t, 26), 0u);
  for (const auto& page : s.pages) {
    EXPECT_TRUE(page.crc_ok);
    EXPECT_EQ(page.serial, w.serial);
  }
}

TEST(OggOpusTest, WholeFrameIsEncodedAndHeldBackUntilTheNext) {
  auto w = make_writer(16000);
  const size_t header_bytes = w.pages.bytes().size();
  ASSERT_TRUE(push_opus_samples(w, std::vector<int16_t>(319, 1000)).ok());
  EXPECT_EQ(w.encoded_count, 0u);
  EXPECT_FALSE(w.held_packet.has_value());
  ASSERT_TRUE(push_opus_samples(w, std::vector<int16_t>(1, 1000)).ok());
  EXPECT_EQ(w.encoded_count, 320u);
  EXPECT_EQ(w.input_count, 320u);
  ASSERT_TRUE(w.held_packet.has_value());
  EXPECT_EQ(w.held_granule, 960u);
  EXPECT_TRUE(w.pending.empty());
  EXPECT_EQ(w.pages.bytes().size(), header_bytes);
  ASSERT_TRUE(push_opus_samples(w, std::vector<int16_t>{}).ok());
  EXPECT_EQ(w.input_count, 320u);
}

TEST(OggOpusTest, EmptyRecordingEndsWithOneSilentPacket) {
  auto w = make_writer(16000);
  const uint64_t lookahead = w.lookahead;
  const auto out = finish(w);
  EXPECT_EQ(out.sample_count, 0u);
  const auto s = parse_ogg(out.bytes);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.pages.size(), 3u);
  EXPECT_EQ(s.pages[2].header_type, 0x04);
  EXPECT_EQ(s.pages[2].completed_packets.size(), 1u);
  EXPECT_EQ(s.pages[2].granule, static_cast<int64_t>(lookahead * 3));
  EXPECT_EQ(s.pages[2].sequence, 2u);
}

// Ten seconds at 16 kHz: 500 packets of 60-odd bytes fill a first audio page of 255 lacing values.
TEST(OggOpusTest, StreamParsesBackWithConsecutivePagesAndFinalGranule) {
  auto w = make_writer(16000);
  const uint64_t lookahead = w.lookahead;
  const auto input = samples_to_i16(tone(160000, 16000));
  for (size_t at = 0; at < input.size(); at += 1234) {
    const size_t n = std::min<size_t>(1234, input.size() - at);
    ASSERT_TRUE(push_opus_samples(w, std::span(input).subspan(at, n)).ok());
  }
  const auto out = finish(w);
  EXPECT_EQ(out.sample_count, 160000u);
  const auto s = parse_ogg(out.bytes);
  ASSERT_EQ(s.error, "");
  ASSERT_GE(s.pages.size(), 4u);

  uint64_t packets_before = 0;
  for (size_t i = 0; i < s.pages.size(); ++i) {
    const auto& page = s.pages[i];
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(page.sequence, i);
    EXPECT_TRUE(page.crc_ok);
    EXPECT_EQ(page.header_type & 0x02, i == 0 ? 0x02 : 0);
    EXPECT_EQ(page.header_type & 0x04, i + 1 == s.pages.size() ? 0x04 : 0);
    EXPECT_EQ(page.header_type & 0x01, 0);  // small packets never continue across pages
    if (i >= 2 && i + 1 < s.pages.size()) {
      EXPECT_EQ(page.lacing.size(), 255u);
      packets_before += page.completed_packets.size();
      EXPECT_EQ(static_cast<uint64_t>(page.granule), packets_before * 960);
    }
  }
  EXPECT_EQ(s.pages[2].lacing.size(), 255u);
  EXPECT_EQ(s.pages.back().granule, static_cast<int64_t>((160000 + lookahead) * 3));
  // 160000 samples plus the lookahead, padded to whole 320-sample frames.
  EXPECT_EQ(s.packets.size() - 2, (160000 + lookahead + 319) / 320);
}

TEST(OggOpusTest, DecodedLengthAfterPreSkipAndTrimEqualsInputAt48k) {
  struct Case {
    uint32_t rate;
    size_t samples;
  };
  for (const Case c : {Case{16000, 16000}, Case{16000, 12345}, Case{8000, 4000}, Case{48000, 48000}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.samples) + " samples");
    auto w = make_writer(c.rate);
    const auto input = tone(c.samples, c.rate);
    ASSERT_TRUE(push_opus_samples(w, samples_to_i16(input)).ok());
    const auto s = parse_ogg(finish(w).bytes);
    ASSERT_EQ(s.error, "");
    const auto pcm = decode_opus(s, 1);
    EXPECT_EQ(pcm.size(), c.samples * 48000 / c.rate);
    // The decoded tone keeps its level (within 2 dB) away from the edges.
    const size_t edge = pcm.size() / 10;
    const double decoded = rms(std::span(pcm).subspan(edge, pcm.size() - 2 * edge));
    EXPECT_NEAR(20 * std::log10(decoded / rms(input)), 0.0, 2.0);
  }
}

TEST(OggOpusTest, PreSkipAlignsDecodedAudioWithInput) {
  auto w = make_writer(16000);
  // A single click 0.5 s in must come out 0.5 s in at 48 kHz once the pre-skip is dropped.
  std::vector<float> input(16000, 0.0f);
  for (size_t i = 8000; i < 8016; ++i) input[i] = 0.8f;
  ASSERT_TRUE(push_opus_samples(w, samples_to_i16(input)).ok());
  const auto pcm = decode_opus(parse_ogg(finish(w).bytes), 1);
  size_t loudest = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    if (std::fabs(pcm[i]) > std::fabs(pcm[loudest])) loudest = i;
  }
  EXPECT_NEAR(static_cast<double>(loudest), 24000.0 + 24.0, 60.0);
}

TEST(OggOpusTest, StereoRequestCarriesMonoSignalOnBothChannels) {
  auto encoder = make_audio_encoder(AudioFormat::Ogg, 16000, 2);
  ASSERT_TRUE(encoder.ok());
  ASSERT_TRUE(encoder.value()->push(tone(8000, 16000)).ok());
  auto out = encoder.value()->finish();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().sample_count, 8000u);
  const auto s = parse_ogg(out.value().bytes);
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(s.packets[0][9], 2);
  const auto pcm = decode_opus(s, 2);
  ASSERT_EQ(pcm.size(), 8000u * 3 * 2);
  double difference = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) difference += std::fabs(pcm[i] - pcm[i + 1]);
  EXPECT_LT(difference / 24000.0, 0.01);
}

TEST(OggOpusTest, RejectsRatesOpusDoesNotTake) {
  for (const uint32_t rate : {44100u, 22050u, 0u, 96000u}) {
    auto w = init_opus_stream(rate, 1);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "opus error: Invalid Sample Rate: " + std::to_string(rate));
  }
  auto encoder = make_audio_encoder(AudioFormat::Ogg, 44100, 1);
  ASSERT_FALSE(encoder.ok());
  EXPECT_EQ(encoder.error(), "opus error: Invalid Sample Rate: 44100");
}

TEST(OggOpusTest, GranuleIsIntegerDivisionAt48k) {
  EXPECT_EQ(opus_granule(16000, 16000), 48000u);
  EXPECT_EQ(opus_granule(16000, 1), 3u);
  EXPECT_EQ(opus_granule(44100, 1), 1u);
  EXPECT_EQ(opus_granule(44100, 44099), 47998u);
  EXPECT_EQ(opus_granule(12000, 5), 20u);
  EXPECT_EQ(opus_granule(8000, uint64_t{1} << 60), (uint64_t{1} << 60) * 6);
}

// Layer III frame walk: every frame must start where the previous one's length says.
struct Mp3Frames {
  size_t count = 0;
  uint32_t sample_rate = 0;
  bool mono = false;
  std::string error;
};

Mp3Frames walk_mp3(const std::vector<uint8_t>& b) {
  static constexpr int kKbpsV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kKbpsV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr uint32_t kRateV1[3] = {44100, 48000, 32000};
  Mp3Frames frames;
  size_t at = 0;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0 || ((b[at + 1] >> 1) & 3) != 1) {
      frames.error = "no Layer III frame sync at " + std::to_string(at);
      return frames;
    }
    const int version = (b[at + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int* kbps_table = version == 3 ? kKbpsV1 : kKbpsV2;
    const int kbps = kbps_table[b[at + 2] >> 4];
    const int rate_index = (b[at + 2] >> 2) & 3;
    if (version == 1 || kbps == 0 || rate_index == 3) {
      frames.error = "bad frame header at " + std::to_string(at);
      return frames;
    }
    frames.sample_rate = kRateV1[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    frames.mono = (b[at + 3] >> 6) == 3;
    const int padding = (b[at + 2] >> 1) & 1;
    at += static_cast<size_t>((version == 3 ? 144 : 72) * kbps * 1000 / static_cast<int>(frames.sample_rate) +
                              padding);
    ++frames.count;
  }
  if (at != b.size()) frames.error = "trailing bytes";
  return frames;
}

TEST(Mp3EncoderTest, ChannelCountIsClampedToOneOrTwo) {
  struct Case {
    uint16_t requested;
    int channels;
    bool mono_frames;
  };
  for (const Case c : {Case{0, 1, true}, Case{1, 1, true}, Case{2, 2, false}, Case{3, 2, false}}) {
    SCOPED_TRACE(c.requested);
    auto encoder = init_mp3_encoder(16000, c.requested);
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    EXPECT_EQ(encoder.value().channels, c.channels);
    EXPECT_EQ(lame_get_num_channels(encoder.value().handle.get()), c.channels);
    const auto mono = samples_to_i16(tone(16000, 16000));
    if (c.channels == 1) {
      ASSERT_TRUE(encode_mp3_samples(encoder.value(), mono, false).ok());
    } else {
      ASSERT_TRUE(
          encode_mp3_samples(encoder.value(), samples_to_i16_duplicated(tone(16000, 16000)), true).ok());
    }
    EXPECT_EQ(encoder.value().sample_count, 16000u);
    auto out = flush_mp3_encoder(std::move(encoder.value()));
    ASSERT_TRUE(out.ok()) << out.error();
    const auto frames = walk_mp3(out.value().bytes);
    EXPECT_EQ(frames.error, "");
    EXPECT_EQ(frames.mono, c.mono_frames);
    // 576 samples per MPEG-2 frame at LAME's output rate cover the whole second of input.
    EXPECT_GE(frames.count * 576, frames.sample_rate);
  }
}

TEST(Mp3EncoderTest, EmptyBlockDoesNothingAndEmptyRecordingStillFlushes) {
  auto encoder = init_mp3_encoder(16000, 1);
  ASSERT_TRUE(encoder.ok());
  ASSERT_TRUE(encode_mp3_samples(encoder.value(), {}, false).ok());
  EXPECT_EQ(encoder.value().sample_count, 0u);
  EXPECT_TRUE(encoder.value().output.empty());
  auto out = flush_mp3_encoder(std::move(encoder.value()));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().sample_count, 0u);
  EXPECT_EQ(walk_mp3(out.value().bytes).error, "");
}

TEST(Mp3EncoderTest, RejectedSettingFailsWithLameText) {
  auto encoder = init_mp3_encoder(0, 1);
  ASSERT_FALSE(encoder.ok());
  EXPECT_EQ(encoder.error(), "mp3 error: error");
}

}  // namespace
}  // namespace vellorand::audio
