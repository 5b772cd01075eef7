/*
 * Checks the level meter on signals whose levels can be worked out by hand. Pushed samples gather
 * into 20 ms frames, and a full frame raises one histogram bin, numbered by its rms in whole
 * decibels below full scale from 0 (loudest) to 100 (silence). The summary needs at least one full
 * frame, whereas the clip count and the overall rms also take in a frame still open. A single
 * block can be measured without a meter.
 */
#include "audio/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vellorand::audio {
namespace {

std::vector<float> sine(size_t n, float amplitude, double rate = 16000.0, double hz = 440.0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return v;
}

// The scale is 20 * log10 of the amplitude, held within -100 to 0: 0.1 gives -20, while 1e-9 would
// give -180 and stops at -100. Zero and negative input have no logarithm and get the floor.
TEST(LevelMeterTest, DbfsClampsAndMapsSilenceToFloor) {
  EXPECT_EQ(dbfs(0.0), -100.0f);
  EXPECT_EQ(dbfs(-0.5), -100.0f);
  EXPECT_EQ(dbfs(1e-9), -100.0f);
  EXPECT_EQ(dbfs(1.0), 0.0f);
  EXPECT_EQ(dbfs(4.0), 0.0f);
  EXPECT_NEAR(dbfs(0.1), -20.0f, 1e-5);
}

TEST(LevelMeterTest, FrameLengthIsTwentyMillisecondsAndPartialFrameStaysOutOfHistogram) {
  AudioLevelMeter m(16000);
  EXPECT_EQ(m.frame_length, 320u);
  level_meter_push(m, std::vector<float>(1000, 0.01f));
  EXPECT_EQ(m.frame_count, 3u);
  EXPECT_EQ(m.samples_in_frame, 40u);
  EXPECT_EQ(m.sample_count, 1000u);
  // 8 Hz * 0.02 s is 0.16 samples. A frame needs at least one sample, so the length does not drop
  // to 0.
  EXPECT_EQ(AudioLevelMeter(8).frame_length, 1u);
  EXPECT_EQ(AudioLevelMeter(48000).frame_length, 960u);
}

TEST(LevelMeterTest, SineOfAmplitudeTenthFillsBin23) {
  AudioLevelMeter m(16000);
  // 400 Hz at 16 kHz: every 320-sample frame holds whole periods, so each frame has the same rms.
  level_meter_push(m, sine(16000, 0.1f, 16000.0, 400.0));
  EXPECT_EQ(m.histogram[23], 50u);
  EXPECT_EQ(m.frame_count, 50u);
  const auto s = level_meter_summary(m);
  ASSERT_TRUE(s.has_value());
  // The rms of this sine is 0.1 / sqrt(2), or -23.0103 dBFS, which would itself just miss the 0.01
  // tolerance: the level expected here is the bin's whole decibel.
  EXPECT_NEAR(s->speech_level_dbfs, -23.0f, 0.01);
  EXPECT_EQ(s->noise_floor_dbfs, -23.0f);
  EXPECT_NEAR(s->peak_dbfs, -20.0f, 0.01);
  EXPECT_EQ(s->clipped_ratio, 0.0f);
  EXPECT_EQ(s->frame_count, 50u);
}

TEST(LevelMeterTest, SilencePutsEveryFrameInLastBin) {
  AudioLevelMeter m(16000);
  level_meter_push(m, std::vector<float>(3200, 0.0f));
  EXPECT_EQ(m.histogram[100], 10u);
  const auto s = level_meter_summary(m);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->speech_level_dbfs, -100.0f);
  EXPECT_EQ(s->noise_floor_dbfs, -100.0f);
  EXPECT_EQ(s->peak_dbfs, -100.0f);
  EXPECT_EQ(s->clipped_ratio, 0.0f);
}

TEST(LevelMeterTest, ClippingCountsSamplesAtOrAbovePointNinetyNine) {
  struct Case {
    float sample;
    uint64_t clipped;
  };
  // The magnitude counts, so -0.99 and -1.5 clip too. One sample is enough, though it completes no
  // frame.
  for (const Case c : {Case{0.99f, 1}, Case{-0.99f, 1}, Case{0.9899f, 0}, Case{1.0f, 1}, Case{-1.5f, 1}}) {
    AudioLevelMeter m(16000);
    level_meter_push(m, std::vector<float>{c.sample});
    EXPECT_EQ(m.clipped_count, c.clipped) << c.sample;
  }

  AudioLevelMeter square(16000);
  std::vector<float> wave(640);
  // Eight samples up, eight down: the magnitude is 1 throughout, so both frames have an rms of 1,
  // which is 0 dBFS.
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = (i / 8) % 2 == 0 ? 1.0f : -1.0f;
  level_meter_push(square, wave);
  EXPECT_EQ(square.histogram[0], 2u);
  const auto s = level_meter_summary(square);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->clipped_ratio, 1.0f);
  EXPECT_EQ(s->peak_dbfs, 0.0f);
}

TEST(LevelMeterTest, NoSummaryWithoutCompletedFrame) {
  AudioLevelMeter m(16000);
  EXPECT_FALSE(level_meter_summary(m).has_value());
  level_meter_push(m, std::vector<float>(319, 0.5f));
  EXPECT_FALSE(level_meter_summary(m).has_value());
  EXPECT_GT(level_meter_overall_rms(m), 0.49);
  level_meter_push(m, std::vector<float>{0.5f});
  EXPECT_TRUE(level_meter_summary(m).has_value());
}

// A sine's rms is its amplitude over sqrt(2), so the factor sqrt2 in the amplitudes leaves rms
// values of 0.5, 0.001 and 0.01.
TEST(LevelMeterTest, SpeechLevelLeavesOutPausesAndNoiseFloorComesFromQuietEnd) {
  AudioLevelMeter m(16000);
  // 10 loud frames at -6 dBFS, 80 pause frames at -60 dBFS, 10 frames at -40 dBFS.
  level_meter_push(m, sine(3200, 0.5f * std::numbers::sqrt2_v<float>, 16000.0, 400.0));
  level_meter_push(m, sine(25600, 0.001f * std::numbers::sqrt2_v<float>, 16000.0, 400.0));
  level_meter_push(m, sine(3200, 0.01f * std::numbers::sqrt2_v<float>, 16000.0, 400.0));
  EXPECT_EQ(m.histogram[6], 10u);
  EXPECT_EQ(m.histogram[60], 80u);
  EXPECT_EQ(m.histogram[40], 10u);
  // Loud end: 5 % of 100 frames = 5 frames, reached in bin 6.
  EXPECT_EQ(level_percentile(m, 0.05, PercentileFrom::LoudEnd), -6.0f);
  // Quiet end: 10 frames, all in bin 60.
  EXPECT_EQ(level_percentile(m, 0.10, PercentileFrom::QuietEnd), -60.0f);
  const auto s = level_meter_summary(m);
  ASSERT_TRUE(s.has_value());
  // Bins 0..31 hold only the loud frames; -40 and -60 are more than 25 dB below and left out.
  EXPECT_NEAR(s->speech_level_dbfs, -6.0f, 0.01);
  EXPECT_EQ(s->noise_floor_dbfs, -60.0f);
}

TEST(LevelMeterTest, PercentileThresholdIsAtLeastOneFrame) {
  AudioLevelMeter m(16000);
  // With the fields set by hand, frame_count has to equal the sum of the bins. 5 % of 10 frames is
  // 0.5, raised to 1; a threshold of 0 would already be met in the empty bin 100.
  m.histogram[10] = 1;
  m.histogram[50] = 9;
  m.frame_count = 10;
  EXPECT_EQ(level_percentile(m, 0.05, PercentileFrom::LoudEnd), -10.0f);
  EXPECT_EQ(level_percentile(m, 0.10, PercentileFrom::QuietEnd), -50.0f);
  EXPECT_EQ(level_percentile(m, 0.0, PercentileFrom::QuietEnd), -50.0f);
  AudioLevelMeter empty(16000);  // a threshold the bins never reach falls back to the floor
  EXPECT_EQ(level_percentile(empty, 0.5, PercentileFrom::LoudEnd), -100.0f);
}

TEST(LevelMeterTest, LiveLevelMeasuresOneBlock) {
  const auto s = measure_block_level(std::vector<float>{0.5f, -0.5f, 0.5f, -1.0f}, 1234);
  EXPECT_EQ(s.peak, 1.0f);
  // The squares add up to 3 * 0.25 + 1 = 1.75 over 4 samples. The peak above goes by magnitude,
  // from -1.0.
  EXPECT_FLOAT_EQ(s.rms, std::sqrt(1.75f / 4.0f));
  EXPECT_EQ(s.timestamp_ms, 1234u);
  const auto empty = measure_block_level({}, 99);
  EXPECT_EQ(empty.peak, 0.0f);
  EXPECT_EQ(empty.rms, 0.0f);
}

}  // namespace
}  // namespace vellorand::audio
