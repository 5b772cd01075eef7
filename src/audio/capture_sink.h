// What the capture stream's callback owns: where its samples and live levels go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_host.h"
#include "audio/level_meter.h"
#include "audio/sample_buffer.h"
#include "base/channel.h"
#include "base/clock.h"

namespace vellorand::audio {

inline constexpr uint64_t kLiveLevelIntervalMs = 80;

// Used only on the stream's thread. Dropping it drops the level sender, which ends the forwarder.
struct CaptureSink {
  Sender<AudioLevelSample> level_sender;
  std::shared_ptr<std::atomic<uint64_t>> samples_seen;
  std::shared_ptr<SharedSampleBuffer> buffer;
  // Wall-clock milliseconds of the last live level sent; 0 before the first.
  std::shared_ptr<std::atomic<uint64_t>> last_level_ms;
  Clock* clock = nullptr;  // wall clock of the level timestamps; outlives the capture
};

// One block of float samples: counted, appended for the encoder, and at most every 80 ms measured and sent
// as a live level. The compare-and-swap lets one sample through per interval even when blocks overlap.
void capture_sink_push(CaptureSink& sink, std::span<const float> block);

// The stream's sample conversions: 16-bit signed x / 32767, 16-bit unsigned x / 65535 * 2 - 1, floats as
// delivered. `out` is replaced.
void convert_block_to_f32(const InputBlock& block, std::vector<float>& out);

}  // namespace vellorand::audio
