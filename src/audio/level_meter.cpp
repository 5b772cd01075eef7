#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellorand::audio {
namespace {

// Float to unsigned with saturation; NaN and negatives give 0.
uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace

AudioLevelMeter::AudioLevelMeter(uint32_t target_rate)
    : frame_length(std::max<uint64_t>(static_cast<uint64_t>(target_rate) * 20 / 1000, 1)) {}

float dbfs(double amplitude) {
  if (amplitude <= 0.0) return -100.0f;
  const auto value = static_cast<float>(20.0 * std::log10(amplitude));
  if (std::isnan(value)) return value;
  return std::clamp(value, -100.0f, 0.0f);
}

void level_meter_push(AudioLevelMeter& m, std::span<const float> samples) {
  for (const float x : samples) {
    const float magnitude = std::fabs(x);
    m.peak = std::max(m.peak, magnitude);
    if (magnitude >= kClipThreshold) ++m.clipped_count;
    const double square = static_cast<double>(x) * static_cast<double>(x);
    m.total_sum_squares += square;
    m.frame_sum_squares += square;
    if (++m.samples_in_frame == m.frame_length) {
      const double rms = std::sqrt(m.frame_sum_squares / static_cast<double>(m.frame_length));
      const uint64_t level = saturating_u64(std::round(-dbfs(rms)));
      const uint64_t bin = std::min<uint64_t>(level, kLevelHistogramBins - 1);
      ++m.histogram[bin];
      ++m.frame_count;
      m.samples_in_frame = 0;
      m.frame_sum_squares = 0.0;
    }
  }
  const uint64_t n = samples.size();
  m.sample_count = (m.sample_count > std::numeric_limits<uint64_t>::max() - n)
                       ? std::numeric_limits<uint64_t>::max()
                       : m.sample_count + n;
}

float level_percentile(const AudioLevelMeter& m, double fraction, PercentileFrom from) {
  const uint64_t threshold =
      std::max<uint64_t>(saturating_u64(std::ceil(static_cast<double>(m.frame_count) * fraction)), 1);
  uint64_t running = 0;
  for (size_t step = 0; step < kLevelHistogramBins; ++step) {
    const size_t bin = from == PercentileFrom::LoudEnd ? step : kLevelHistogramBins - 1 - step;
    running += m.histogram[bin];
    if (running >= threshold) return -static_cast<float>(bin);
  }
  return -100.0f;
}

std::optional<AudioLevelSummary> level_meter_summary(const AudioLevelMeter& m) {
  if (m.frame_count == 0) return std::nullopt;
  const float loud = level_percentile(m, 0.05, PercentileFrom::LoudEnd);
  // Frames more than 25 dB below the loud level are pauses and background, not speech.
  const auto upper = std::min<uint64_t>(saturating_u64(-loud + 25.0f), kLevelHistogramBins - 1);
  double total = 0.0;
  double count = 0.0;
  for (uint64_t b = 0; b <= upper; ++b) {
    const auto frames = static_cast<double>(m.histogram[b]);
    total += frames * std::pow(10.0, -static_cast<double>(b) / 10.0);
    count += frames;
  }
  AudioLevelSummary s;
  s.speech_level_dbfs = count == 0.0 ? -100.0f : dbfs(std::sqrt(total / count));
  s.noise_floor_dbfs = level_percentile(m, 0.10, PercentileFrom::QuietEnd);
  s.peak_dbfs = dbfs(m.peak);
  s.clipped_ratio = static_cast<float>(static_cast<double>(m.clipped_count) /
                                       static_cast<double>(std::max<uint64_t>(m.sample_count, 1)));
  s.frame_count = m.frame_count;
  return s;
}

double level_meter_overall_rms(const AudioLevelMeter& m) {
  if (m.sample_count == 0) return 0.0;
  return std::sqrt(m.total_sum_squares / static_cast<double>(m.sample_count));
}

AudioLevelSample measure_block_level(std::span<const float> block, uint64_t timestamp_ms) {
  AudioLevelSample sample;
  sample.timestamp_ms = timestamp_ms;
  if (block.empty()) return sample;
  double sum = 0.0;
  float peak = 0.0f;
  for (const float x : block) {
    peak = std::max(peak, std::fabs(x));
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  sample.peak = peak;
  sample.rms = static_cast<float>(std::sqrt(sum / static_cast<double>(block.size())));
  return sample;
}

json::OrderedJson to_json(const AudioLevelSample& sample) {
  json::OrderedJson j = json::OrderedJson::object();
  j["rms"] = json::f32(sample.rms);
  j["peak"] = json::f32(sample.peak);
  j["timestamp_ms"] = sample.timestamp_ms;
  return j;
}

json::OrderedJson to_json(const AudioLevelSummary& summary) {
  json::OrderedJson j = json::OrderedJson::object();
  j["speech_level_dbfs"] = json::f32(summary.speech_level_dbfs);
  j["noise_floor_dbfs"] = json::f32(summary.noise_floor_dbfs);
  j["peak_dbfs"] = json::f32(summary.peak_dbfs);
  j["clipped_ratio"] = json::f32(summary.clipped_ratio);
  j["frame_count"] = summary.frame_count;
  return j;
}

}  // namespace vellorand::audio
