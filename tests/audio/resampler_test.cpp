#include "audio/resampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <vector>

namespace vellorand::audio {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<float> ramp(size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(ResamplerTest, RatioThreeTakesEveryThirdSampleAndLeavesNothingPending) {
  StreamingResampler r(3.0);
  const auto out = resample_chunk(r, ramp(4800));
  ASSERT_EQ(out.size(), 1600u);
  for (size_t k = 0; k < out.size(); ++k) ASSERT_FLOAT_EQ(out[k], static_cast<float>(3 * k));
  EXPECT_THAT(r.pending, IsEmpty());
  EXPECT_EQ(r.position, 0.0);
  // The next block starts over at its own first sample.
  const auto next = resample_chunk(r, ramp(6, 1000.0f));
  EXPECT_THAT(next, ElementsAre(1000.0f, 1003.0f));
}

TEST(ResamplerTest, CdRateToSixteenKilohertzCarriesTailAndFractionAcrossBlocks) {
  constexpr double kRatio = 44100.0 / 16000.0;
  StreamingResampler r(kRatio);
  ASSERT_DOUBLE_EQ(r.ratio, 2.75625);
  const std::vector<float> input = ramp(4410);
  std::vector<float> out;
  for (size_t b = 0; b < 10; ++b) {
    const auto block = resample_chunk(r, std::span(input).subspan(b * 441, 441));
    out.insert(out.end(), block.begin(), block.end());
  }
  ASSERT_EQ(out.size(), 1600u);
  // On a ramp the output equals the input position it was taken at.
  EXPECT_NEAR(out[0], 0.0f, 1e-4);
  EXPECT_NEAR(out[1], 2.75625f, 1e-4);
  EXPECT_NEAR(out[2], 5.5125f, 1e-4);
  EXPECT_NEAR(out[3], 8.26875f, 1e-4);
  for (size_t k = 0; k < out.size(); ++k) {
    ASSERT_NEAR(out[k], kRatio * static_cast<double>(k), 2e-3) << "output " << k;
  }
}

TEST(ResamplerTest, OvershootBeyondPendingInputIsDropped) {
  StreamingResampler r(3.0);
  EXPECT_THAT(resample_chunk(r, std::vector<float>{1.0f, 2.0f}), ElementsAre(1.0f));
  EXPECT_THAT(r.pending, IsEmpty());
  EXPECT_EQ(r.position, 0.0);
  EXPECT_THAT(resample_chunk(r, std::vector<float>{7.0f, 8.0f}), ElementsAre(7.0f));
}

TEST(ResamplerTest, EqualRatesPassBlocksThroughAndFlushNothing) {
  StreamingResampler r(1.0);
  EXPECT_THAT(resample_chunk(r, std::vector<float>{0.5f, -0.25f, 1.0f}), ElementsAre(0.5f, -0.25f, 1.0f));
  EXPECT_THAT(resample_chunk(r, std::vector<float>{0.125f}), ElementsAre(0.125f));
  EXPECT_THAT(resample_chunk(r, std::vector<float>{}), IsEmpty());
  EXPECT_THAT(flush_resampler(r), IsEmpty());
}

TEST(ResamplerTest, EmptyBlockLeavesStateUnchanged) {
  StreamingResampler r(2.75625);
  (void)resample_chunk(r, ramp(10));
  const auto pending = r.pending;
  const double position = r.position;
  EXPECT_THAT(resample_chunk(r, std::vector<float>{}), IsEmpty());
  EXPECT_EQ(r.pending, pending);
  EXPECT_EQ(r.position, position);
}

TEST(ResamplerTest, FlushEmitsSinglePendingSampleOnceAndEmpties) {
  StreamingResampler r(3.0);
  EXPECT_THAT(resample_chunk(r, ramp(7)), ElementsAre(0.0f, 3.0f));
  ASSERT_THAT(r.pending, ElementsAre(6.0f));
  EXPECT_EQ(r.position, 0.0);
  EXPECT_THAT(flush_resampler(r), ElementsAre(6.0f));
  EXPECT_THAT(r.pending, IsEmpty());
  EXPECT_EQ(r.position, 0.0);
  EXPECT_THAT(flush_resampler(r), IsEmpty());
}

TEST(ResamplerTest, FlushInterpolatesRemainingPendingSamples) {
  StreamingResampler r(2.0);
  r.pending = {0.0f, 1.0f, 2.0f, 3.0f};
  r.position = 0.5;
  EXPECT_THAT(flush_resampler(r), ElementsAre(0.5f, 2.5f));
  EXPECT_THAT(r.pending, IsEmpty());
  EXPECT_EQ(r.position, 0.0);
}

TEST(DownmixTest, StereoOddBlockCarriesOneSampleIntoNextPass) {
  Downmixer mix(2);
  std::vector<float> mono;
  mix.push(std::vector<float>{0.5f, 0.25f, 1.0f}, mono);
  EXPECT_THAT(mono, ElementsAre(0.375f));
  EXPECT_EQ(mix.carried(), 1u);
  mix.push(std::vector<float>{-1.0f, 0.25f, 0.75f}, mono);
  EXPECT_THAT(mono, ElementsAre(0.375f, 0.0f, 0.5f));
  EXPECT_EQ(mix.carried(), 0u);
}

TEST(DownmixTest, BlockShorterThanOneFrameProducesNothingUntilCompleted) {
  Downmixer mix(4);
  std::vector<float> mono;
  mix.push(std::vector<float>{1.0f, 1.0f}, mono);
  EXPECT_THAT(mono, IsEmpty());
  mix.push(std::vector<float>{-1.0f, 0.2f, 0.4f}, mono);
  ASSERT_EQ(mono.size(), 1u);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_EQ(mix.carried(), 1u);
}

// The one-pass path must give exactly what a downmix followed by the resampler gives, whatever the
// channel count, rate ratio and block cuts (cuts inside a frame included).
TEST(DownmixResampleTest, OnePassMatchesDownmixThenResample) {
  struct Case {
    uint16_t channels;
    double ratio;
    std::vector<size_t> blocks;  // block lengths in samples, repeated to the end of the input
  };
  const Case cases[] = {
      {1, 3.0, {441}},  {2, 3.0, {960, 7, 1}}, {2, 44100.0 / 16000.0, {5, 1023}},
      {2, 1.0, {3, 4}}, {3, 2.0, {1, 2, 500}}, {6, 48000.0 / 16000.0, {17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, ratio " << c.ratio);
    std::vector<float> input(4801 * c.channels);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 7919) % 201) / 100.0f - 1.0f;
    StreamingResampler two_pass(c.ratio), one_pass(c.ratio);
    Downmixer mix_a(c.channels), mix_b(c.channels);
    std::vector<float> expected, actual, mono, block_out;
    size_t at = 0;
    for (size_t b = 0; at < input.size(); ++b) {
      const auto block = std::span<const float>(input).subspan(
          at, std::min(c.blocks[b % c.blocks.size()], input.size() - at));
      at += block.size();
      mono.clear();
      mix_a.push(block, mono);
      resample_into(two_pass, mono, block_out);
      expected.insert(expected.end(), block_out.begin(), block_out.end());
      downmix_resample_into(one_pass, mix_b, block, block_out);
      actual.insert(actual.end(), block_out.begin(), block_out.end());
    }
    const auto tail_a = flush_resampler(two_pass);
    const auto tail_b = flush_resampler(one_pass);
    expected.insert(expected.end(), tail_a.begin(), tail_a.end());
    actual.insert(actual.end(), tail_b.begin(), tail_b.end());
    EXPECT_GT(static_cast<double>(expected.size()), 4801 / c.ratio * 0.9);  // not vacuously equal
    EXPECT_EQ(actual, expected);
  }
}

}  // namespace
}  // namespace vellorand::audio
