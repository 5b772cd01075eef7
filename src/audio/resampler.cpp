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

// Interpolates over the pending tail followed by `input`, read in place (never copied together), and
// keeps as the new tail what the next interpolation still needs. The arithmetic is that of one joined
// vector, so the output does not depend on how the samples were split.
void interpolate(StreamingResampler& r, std::span<const float> input, std::vector<float>& out) {
  const std::vector<float>& tail = r.pending;
  const size_t held = tail.size();
  const size_t n = held + input.size();
  auto x = [&](size_t i) { return i < held ? tail[i] : input[i - held]; };
  auto emit = [&](size_t i, float a, float b) {
    const auto f = static_cast<float>(r.position - static_cast<double>(i));
    out.push_back((b - a) * f + a);
    r.position += r.ratio;
  };
  // Points whose two samples may lie in the tail, then the rest, read from the input without a branch.
  while (static_cast<double>(n) > r.position + 1.0 && to_index(std::floor(r.position)) < held) {
    const size_t i = to_index(std::floor(r.position));
    emit(i, x(i), x(i + 1));
  }
  while (static_cast<double>(n) > r.position + 1.0) {
    const size_t i = to_index(std::floor(r.position));
    emit(i, input[i - held], input[i + 1 - held]);
  }
  const size_t k = to_index(std::floor(r.position));
  const size_t removed = std::min(k, n);
  if (removed > 0) {
    r.position = std::max(r.position - static_cast<double>(removed), 0.0);
    // A position beyond the removed samples is not carried into the next block.
    if (removed == n) r.position = 0.0;
  }
  // New tail: the joined samples from `removed` on.
  if (removed < held) {
    r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(removed));
    r.pending.insert(r.pending.end(), input.begin(), input.end());
  } else {
    r.pending.assign(input.begin() + static_cast<std::ptrdiff_t>(removed - held), input.end());
  }
}

}  // namespace

void resample_into(StreamingResampler& r, std::span<const float> input, std::vector<float>& out) {
  out.clear();
  if (input.empty()) return;
  if (std::abs(r.ratio - 1.0) < std::numeric_limits<double>::epsilon()) {
    out.reserve(r.pending.size() + input.size());
    out.insert(out.end(), r.pending.begin(), r.pending.end());
    out.insert(out.end(), input.begin(), input.end());
    r.pending.clear();
    return;
  }
  out.reserve(static_cast<size_t>(static_cast<double>(r.pending.size() + input.size()) / r.ratio) + 2);
  interpolate(r, input, out);
}

std::vector<float> resample_chunk(StreamingResampler& r, std::span<const float> input) {
  std::vector<float> out;
  resample_into(r, input, out);
  return out;
}

std::vector<float> flush_resampler(StreamingResampler& r) {
  std::vector<float> out;
  if (r.pending.empty()) return out;
  if (r.pending.size() == 1) r.pending.push_back(r.pending.front());
  interpolate(r, {}, out);
  r.pending.clear();
  r.position = 0.0;
  return out;
}

void Downmixer::push(std::span<const float> interleaved, std::vector<float>& mono) {
  const float divisor = static_cast<float>(channels_);
  auto mix = [&](const float* p) {
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels_; ++c) sum += p[c];
    return sum / divisor;
  };
  // A frame begun in the last block is completed first; whole frames are then read in place.
  if (!carry_.empty()) {
    const size_t missing = std::min(channels_ - carry_.size(), interleaved.size());
    carry_.insert(carry_.end(), interleaved.begin(),
                  interleaved.begin() + static_cast<std::ptrdiff_t>(missing));
    interleaved = interleaved.subspan(missing);
    if (carry_.size() < channels_) return;
    mono.push_back(mix(carry_.data()));
    carry_.clear();
  }
  const size_t frames = interleaved.size() / channels_;
  const size_t at = mono.size();
  mono.resize(at + frames);
  float* out = mono.data() + at;
  const float* in = interleaved.data();
  if (channels_ == 2) {
    // The common stereo case in a loop the compiler can vectorise; the same sums, and halving is exact.
    for (size_t f = 0; f < frames; ++f) out[f] = (0.0f + in[2 * f] + in[2 * f + 1]) * 0.5f;
  } else {
    for (size_t f = 0; f < frames; ++f) out[f] = mix(in + f * channels_);
  }
  carry_.assign(interleaved.begin() + static_cast<std::ptrdiff_t>(frames * channels_), interleaved.end());
}

}  // namespace vellorand::audio
