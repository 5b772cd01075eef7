#include "audio/capture_sink.h"

#include <chrono>

namespace vellorand::audio {
namespace {

uint64_t wall_clock_ms(const Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

void capture_sink_push(CaptureSink& sink, std::span<const float> block) {
  sink.samples_seen->fetch_add(block.size());
  sink.buffer->append(block);
  const uint64_t now = wall_clock_ms(sink.clock != nullptr ? *sink.clock : system_clock());
  uint64_t last = sink.last_level_ms->load();
  const uint64_t elapsed = now > last ? now - last : 0;
  if (elapsed < kLiveLevelIntervalMs) return;
  if (!sink.last_level_ms->compare_exchange_strong(last, now)) return;
  // Only the forwarder can be gone here, at the stop; the sample is then of no use.
  (void)sink.level_sender.send(measure_block_level(block, now));
}

void convert_block_to_f32(const InputBlock& block, std::vector<float>& out) {
  std::visit(
      [&out](const auto& samples) {
        using Sample = typename std::decay_t<decltype(samples)>::value_type;
        out.resize(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
          if constexpr (std::is_same_v<Sample, float>) {
            out[i] = samples[i];
          } else if constexpr (std::is_same_v<Sample, int16_t>) {
            out[i] = static_cast<float>(samples[i]) / 32767.0f;
          } else {
            out[i] = static_cast<float>(samples[i]) / 65535.0f * 2.0f - 1.0f;
          }
        }
      },
      block);
}

}  // namespace vellorand::audio
