// The encoder thread: drains the capture's samples while the user speaks, so a stop only has to encode
// the last few milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_encoder.h"
#include "audio/level_meter.h"
#include "audio/sample_buffer.h"
#include "base/channel.h"
#include "base/result.h"

namespace vellorand::audio {

struct StopMessage {};

inline constexpr size_t kEncoderMaxSamplesPerPass = 8192;

struct EncoderStart {
  Receiver<StopMessage> stop;
  std::shared_ptr<SharedSampleBuffer> buffer;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  uint32_t source_rate = 0;  // as the stream was opened
  uint32_t target_rate = 0;
  uint16_t source_channels = 1;
  uint16_t target_channels = 1;
  AudioFormat format = AudioFormat::Ogg;
  // The encoder sleeps until samples arrive or the stop wakes the buffer; it looks at the stop signals
  // on its own only this often, for a stop sender dropped without a wake.
  std::chrono::milliseconds stop_check{std::chrono::milliseconds(250)};
};

struct EncoderOutput {
  std::vector<uint8_t> bytes;
  uint64_t sample_count = 0;  // samples per channel, as the encoder reports them
  std::optional<AudioLevelSummary> level;
};

// The thread body. Errors carry the AudioError display text; an exception inside ends in
// "audio thread failed to start" after an error log line. The stop receiver is released before it returns.
Result<EncoderOutput> run_audio_encoder(EncoderStart start);

}  // namespace vellorand::audio
