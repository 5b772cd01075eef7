// The development audio source: a WAV file played into the capture in place of a microphone, so a whole
// dictation runs on a machine without one (VELLORAND_DEV_AUDIO_WAV in development mode).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/encoder_thread.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"

namespace vellorand::audio {

inline constexpr const char* kDevWavDefaultDeviceName = "Dev WAV file";

struct DevWavAudio {
  uint32_t sample_rate = 0;
  std::vector<float> samples;  // mono
};

// 16-bit PCM WAV only ("expected 16-bit PCM" otherwise). Each frame becomes the sum of its samples divided
// by (channels x 32767).
Result<DevWavAudio> read_dev_wav(const std::filesystem::path& path);

// The decoded file, kept between recordings while the file is unchanged (same path, size and modification
// time): decoding it at every start and freeing it at every stop would put the development source's own
// cost into each recording's start and the first stop.
class DevWavCache {
 public:
  Result<std::shared_ptr<const DevWavAudio>> load(const std::filesystem::path& path);
  // Why the last load failed, with the file's path; empty after a load that succeeded (or none).
  std::string last_failure();

 private:
  std::mutex mutex_;
  std::string failure_;  // guarded by mutex_
  std::filesystem::path path_;
  std::uintmax_t size_ = 0;
  std::filesystem::file_time_type modified_{};
  std::shared_ptr<const DevWavAudio> audio_;
};

// Pushes chunks of rate / 100 samples (at least 1) into the sink at `started` + k x 10 ms, silence once the
// file is used up, until the stop receiver yields a message or closes.
void feed_dev_wav(const DevWavAudio& audio, CaptureSink& sink, Receiver<StopMessage>& stop, Clock& clock,
                  Clock::SteadyTime started);

}  // namespace vellorand::audio
