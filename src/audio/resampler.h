// Streaming linear-interpolation resampler and channel downmix used by the encoder thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellorand::audio {

// Owned by the encoder thread; one per capture.
struct StreamingResampler {
  explicit StreamingResampler(double ratio_in) : ratio(ratio_in) {}

  std::vector<float> pending;  // input not yet passed by the interpolation point (a few samples)
  double ratio;                // source rate / target rate, fixed for the capture
  double position = 0.0;       // index into `pending` of the next output sample
};

// Resamples one block into `out` (replacing its contents, reusing its storage); the tail needed for the
// next interpolation stays pending. The input is read in place.
void resample_into(StreamingResampler& resampler, std::span<const float> input, std::vector<float>& out);

// The same, into a new vector.
std::vector<float> resample_chunk(StreamingResampler& resampler, std::span<const float> input);

// Emits what the pending input still yields and leaves the resampler empty. The samples after the last
// interpolation point are dropped, as a recording's last fraction of a sample carries nothing audible.
std::vector<float> flush_resampler(StreamingResampler& resampler);

class Downmixer;

// Downmix and resampling in one pass over the device's interleaved block, into `out` (replacing its
// contents, reusing its storage): the same samples as a downmix followed by resample_into, without the
// intermediate mono block.
void downmix_resample_into(StreamingResampler& resampler, Downmixer& downmix,
                           std::span<const float> interleaved, std::vector<float>& out);

// Interleaved multi-channel samples to mono. A block may end inside a frame: the leftover samples wait in
// the carry for the next block so channels never shift against each other.
class Downmixer {
 public:
  explicit Downmixer(uint16_t channels) : channels_(channels == 0 ? 1 : channels) {}

  // Appends one mono sample per whole frame to `mono`, the mean of its channel samples.
  void push(std::span<const float> interleaved, std::vector<float>& mono);

  // Completes a frame begun in the last block from the front of `interleaved`, which it advances past
  // what it took; the frame's mono sample once it is whole.
  std::optional<float> complete_carry(std::span<const float>& interleaved);

  // Keeps the partial frame at the end of `interleaved` for the next block; the number of whole frames.
  size_t keep_partial(std::span<const float> interleaved);

  // The mean of one frame's channel samples; the stereo form is the same sum and an exact halving.
  float mix(const float* frame) const {
    if (channels_ == 2) return mix_stereo(frame);
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels_; ++c) sum += frame[c];
    return sum / static_cast<float>(channels_);
  }
  static float mix_stereo(const float* frame) { return (0.0f + frame[0] + frame[1]) * 0.5f; }

  uint16_t channels() const { return channels_; }
  size_t carried() const { return carry_.size(); }

 private:
  uint16_t channels_;
  std::vector<float> carry_;
};

}  // namespace vellorand::audio
