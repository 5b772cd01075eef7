#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

// Interpolates over the pending tail followed by the input, read in place (never copied together), and
// keeps as the new tail what the next interpolation still needs. The arithmetic is that of one joined
// vector, so the output does not depend on how the samples were split. `at(k)` is the input's k-th mono
// sample, so a downmix can be read in the same pass.
template <typename MonoAt>
void interpolate(StreamingResampler& r, size_t input_size, MonoAt at, std::vector<float>& out) {
  const std::vector<float>& tail = r.pending;
  const size_t held = tail.size();
  const size_t n = held + input_size;
  auto x = [&](size_t i) { return i < held ? tail[i] : at(i - held); };
  auto emit = [&](size_t i, float a, float b) {
    const auto f = static_cast<float>(r.position - static_cast<double>(i));
    out.push_back((b - a) * f + a);
    r.position += r.ratio;
  };
  // The position is never negative, so its truncation is its floor. Points whose two samples may lie in
  // the tail, then the rest, read from the input without a branch.
  while (static_cast<double>(n) > r.position + 1.0 && to_index(r.position) < held) {
    const size_t i = to_index(r.position);
    emit(i, x(i), x(i + 1));
  }
  while (static_cast<double>(n) > r.position + 1.0) {
    const size_t i = to_index(r.position);
    emit(i, at(i - held), at(i + 1 - held));
  }
  const size_t k = to_index(r.position);
  const size_t removed = std::min(k, n);
  if (removed > 0) {
    r.position = std::max(r.position - static_cast<double>(removed), 0.0);
    // A position beyond the removed samples is not carried into the next block.
    if (removed == n) r.position = 0.0;
  }
  // New tail: the joined samples from `removed` on.
  size_t from = 0;
  if (removed < held) {
    r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(removed));
  } else {
    r.pending.clear();
    from = removed - held;
  }
  for (size_t j = from; j < input_size; ++j) r.pending.push_back(at(j));
}

void interpolate(StreamingResampler& r, std::span<const float> input, std::vector<float>& out) {
  interpolate(
      r, input.size(), [input](size_t k) { return input[k]; }, out);
}

bool same_rate(const StreamingResampler& r) {
  return std::abs(r.ratio - 1.0) < std::numeric_limits<double>::epsilon();
}

}  // namespace

void resample_into(StreamingResampler& r, std::span<const float> input, std::vector<float>& out) {
  out.clear();
  if (input.empty()) return;
  if (same_rate(r)) {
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

std::optional<float> Downmixer::complete_carry(std::span<const float>& interleaved) {
  if (carry_.empty()) return std::nullopt;
  const size_t missing = std::min(channels_ - carry_.size(), interleaved.size());
  carry_.insert(carry_.end(), interleaved.begin(),
                interleaved.begin() + static_cast<std::ptrdiff_t>(missing));
  interleaved = interleaved.subspan(missing);
  if (carry_.size() < channels_) return std::nullopt;
  const float mono = mix(carry_.data());
  carry_.clear();
  return mono;
}

size_t Downmixer::keep_partial(std::span<const float> interleaved) {
  const size_t frames = interleaved.size() / channels_;
  carry_.assign(interleaved.begin() + static_cast<std::ptrdiff_t>(frames * channels_), interleaved.end());
  return frames;
}

void Downmixer::push(std::span<const float> interleaved, std::vector<float>& mono) {
  // A frame begun in the last block is completed first; whole frames are then read in place.
  if (const auto first = complete_carry(interleaved)) mono.push_back(*first);
  const size_t frames = keep_partial(interleaved);
  mono.reserve(mono.size() + frames);
  const float* in = interleaved.data();
  for (size_t f = 0; f < frames; ++f) mono.push_back(mix(in + f * channels_));
}

void downmix_resample_into(StreamingResampler& r, Downmixer& downmix, std::span<const float> interleaved,
                           std::vector<float>& out) {
  out.clear();
  // The frame completed from the last block's leftover joins the resampler's tail: the tail and the
  // input are read as one sequence, so this is the same as the input beginning with it.
  if (const auto first = downmix.complete_carry(interleaved)) r.pending.push_back(*first);
  const size_t frames = downmix.keep_partial(interleaved);
  const float* in = interleaved.data();
  const uint16_t channels = downmix.channels();
  auto run = [&](auto at) {
    if (same_rate(r)) {
      out.reserve(r.pending.size() + frames);
      out.insert(out.end(), r.pending.begin(), r.pending.end());
      r.pending.clear();
      for (size_t f = 0; f < frames; ++f) out.push_back(at(f));
      return;
    }
    out.reserve(static_cast<size_t>(static_cast<double>(r.pending.size() + frames) / r.ratio) + 2);
    interpolate(r, frames, at, out);
  };
  // Mono and stereo, the common devices, get loops of their own the compiler can keep tight.
  if (channels == 1) {
    run([in](size_t f) { return in[f]; });
  } else if (channels == 2) {
    run([in](size_t f) { return Downmixer::mix_stereo(in + 2 * f); });
  } else {
    run([in, &downmix, channels](size_t f) { return downmix.mix(in + f * channels); });
  }
}

}  // namespace vellorand::audio
