#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellorand::audio {
namespace {

// Saturating float-to-index conversion: negatives and NaN give 0, values past the range the largest index.
size_t to_index(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<size_t>::max())) {
    return std::numeric_limits<size_t>::max();
  }
  return static_cast<size_t>(value);
}

void interpolate(StreamingResampler& r, std::vector<float>& out) {
  const std::vector<float>& x = r.pending;
  const size_t n = x.size();
  while (static_cast<double>(n) > r.position + 1.0) {
    const size_t i = to_index(std::floor(r.position));
    const auto f = static_cast<float>(r.position - static_cast<double>(i));
    out.push_back((x[i + 1] - x[i]) * f + x[i]);
    r.position += r.ratio;
  }
  const size_t k = to_index(std::floor(r.position));
  if (k > 0) {
    const size_t removed = std::min(k, n);
    r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(removed));
    r.position = std::max(r.position - static_cast<double>(removed), 0.0);
    // A position beyond the removed samples is not carried into the next block.
    if (r.pending.empty()) r.position = 0.0;
  }
}

}  // namespace

std::vector<float> resample_chunk(StreamingResampler& r, std::span<const float> input) {
  std::vector<float> out;
  if (input.empty()) return out;
  if (std::abs(r.ratio - 1.0) < std::numeric_limits<double>::epsilon()) {
    out.reserve(r.pending.size() + input.size());
    out.insert(out.end(), r.pending.begin(), r.pending.end());
    out.insert(out.end(), input.begin(), input.end());
    r.pending.clear();
    return out;
  }
  r.pending.insert(r.pending.end(), input.begin(), input.end());
  out.reserve(static_cast<size_t>(static_cast<double>(r.pending.size()) / r.ratio) + 2);
  interpolate(r, out);
  return out;
}

std::vector<float> flush_resampler(StreamingResampler& r) {
  std::vector<float> out;
  if (r.pending.empty()) return out;
  if (r.pending.size() == 1) r.pending.push_back(r.pending.front());
  interpolate(r, out);
  r.pending.clear();
  r.position = 0.0;
  return out;
}

void Downmixer::push(std::span<const float> interleaved, std::vector<float>& mono) {
  carry_.insert(carry_.end(), interleaved.begin(), interleaved.end());
  const size_t frames = carry_.size() / channels_;
  if (frames == 0) return;
  const float divisor = static_cast<float>(channels_);
  mono.reserve(mono.size() + frames);
  const float* p = carry_.data();
  for (size_t f = 0; f < frames; ++f, p += channels_) {
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels_; ++c) sum += p[c];
    mono.push_back(sum / divisor);
  }
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
}

}  // namespace vellorand::audio
