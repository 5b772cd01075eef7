#include "audio/resampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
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

}  // namespace
}  // namespace vellorand::audio
