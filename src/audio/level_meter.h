// Microphone level: the live sample sent while recording and the per-recording statistics.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/json_io.h"

namespace vellorand::audio {

// One live level reading, the payload of `recording_audio_level`.
struct AudioLevelSample {
  float rms = 0.0f;           // linear, 0..1
  float peak = 0.0f;          // linear, 0..1
  uint64_t timestamp_ms = 0;  // wall clock, milliseconds since the Unix epoch
};

// Level statistics of one recording, from which the workflow raises its microphone notices.
struct AudioLevelSummary {
  float speech_level_dbfs = 0.0f;
  float noise_floor_dbfs = 0.0f;
  float peak_dbfs = 0.0f;
  float clipped_ratio = 0.0f;  // 0..1
  uint64_t frame_count = 0;
};

inline constexpr size_t kLevelHistogramBins = 101;  // bin b: frames at -b dBFS; bin 100 is -100 dBFS or below
inline constexpr float kClipThreshold = 0.99f;

// Owned and touched only by the encoder thread. A histogram instead of a list of frame levels keeps the
// summary at 101 steps whatever the recording's length.
struct AudioLevelMeter {
  explicit AudioLevelMeter(uint32_t target_rate);

  uint64_t frame_length;  // samples per 20 ms frame, at least 1
  uint64_t samples_in_frame = 0;
  double frame_sum_squares = 0.0;
  std::array<uint64_t, kLevelHistogramBins> histogram{};
  uint64_t frame_count = 0;
  uint64_t sample_count = 0;  // saturating
  double total_sum_squares = 0.0;
  uint64_t clipped_count = 0;
  float peak = 0.0f;
};

enum class PercentileFrom { LoudEnd, QuietEnd };

// Amplitude to dBFS in [-100, 0]; zero and negative amplitudes give -100.
float dbfs(double amplitude);

void level_meter_push(AudioLevelMeter& meter, std::span<const float> samples);

// The level that `fraction` of the frames reach, counted from the chosen end of the histogram.
float level_percentile(const AudioLevelMeter& meter, double fraction, PercentileFrom from);

// Nothing when no 20 ms frame was completed.
std::optional<AudioLevelSummary> level_meter_summary(const AudioLevelMeter& meter);

// Root mean square over every sample pushed; 0 without samples.
double level_meter_overall_rms(const AudioLevelMeter& meter);

// The live reading of one capture block: its peak and root mean square (both 0 for an empty block).
AudioLevelSample measure_block_level(std::span<const float> block, uint64_t timestamp_ms);

// Records in declaration order, 32-bit floats in their shortest form.
json::OrderedJson to_json(const AudioLevelSample& sample);
json::OrderedJson to_json(const AudioLevelSummary& summary);

}  // namespace vellorand::audio
