/*
 * Turns captured samples into a finished recording while the capture is still running. Each pass
 * empties the shared buffer, then sends the samples in bounded blocks through downmix and
 * resampling to the level meter and the encoder. A stop can come from the shared flag, from a
 * message or from a sender that is gone; after it, the loop drains the buffer, flushes the
 * resampler and finishes the encoder, in that order. Failures and exceptions both reach the caller
 * as an error result.
 */
#include "audio/encoder_thread.h"

#include <chrono>

#include "audio/audio_error.h"
#include "audio/resampler.h"
#include "base/log.h"
#include "base/panic.h"

namespace vellorand::audio {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  return log::get("app_lib::audio");
}

// An MP3 target is held to one or two channels, with a warning when that changes it (0 becomes 1,
// 6 becomes 2). The Ogg branch only warns about an unexpected rate or channel count and passes
// both on unchanged.
Result<std::unique_ptr<AudioEncoder>> start_encoder(const EncoderStart& s) {
  if (s.format == AudioFormat::Mp3) {
    const uint16_t c = s.target_channels <= 1 ? 1 : 2;
    if (c != s.target_channels) {
      logger()->warn("MP3 encoder supports up to 2 channels; got {} ch", s.target_channels);
    }
    if (s.source_rate != s.target_rate || s.source_channels != c) {
      logger()->info("Streaming encode resample: source={}Hz channels={} -> target={}Hz channels={}",
                     s.source_rate, s.source_channels, s.target_rate, c);
    }
    auto encoder = make_audio_encoder(AudioFormat::Mp3, s.target_rate, c);
    if (!encoder.ok()) return encoder;
    logger()->info("Audio encoder (mp3) started: source={}Hz {}ch -> target={}Hz {}ch (channels={})",
                   s.source_rate, s.source_channels, s.target_rate, c, s.target_channels);
    return encoder;
  }
  if (s.target_rate != 16000 || s.target_channels != 1) {
    logger()->warn("Opus encoder expected {}Hz mono; got {}Hz {}ch", 16000, s.target_rate, s.target_channels);
  }
  if (s.source_rate != s.target_rate || s.target_channels != s.source_channels) {
    logger()->info("Streaming encode resample: source={}Hz channels={} -> target={}Hz channels={}",
                   s.source_rate, s.source_channels, s.target_rate, s.target_channels);
  }
  auto encoder = make_audio_encoder(AudioFormat::Ogg, s.target_rate, s.target_channels);
  if (!encoder.ok()) return encoder;
  logger()->info("Audio encoder (ogg) started: source={}Hz {}ch -> target={}Hz {}ch", s.source_rate,
                 s.source_channels, s.target_rate, s.target_channels);
  return encoder;
}

// A stop message, or a stop sender that is gone, both mean stop.
bool stop_requested(Receiver<StopMessage>& stop) {
  // The zero wait makes this a poll. A message found here is consumed, so the caller has to
  // remember the answer.
  const auto received = stop.recv_for(Clock::Duration::zero());
  const auto* error = std::get_if<RecvError>(&received);
  return error == nullptr || *error == RecvError::Disconnected;
}

Result<EncoderOutput> encode(EncoderStart& s, std::optional<Receiver<StopMessage>>& stop_receiver) {
  AudioLevelMeter meter(s.target_rate);
  auto started = start_encoder(s);
  if (!started.ok()) return Err{started.error()};
  AudioEncoder& encoder = *started.value();
  // Input samples per output sample: 48000 Hz to 16000 Hz gives 3.0.
  StreamingResampler resampler(static_cast<double>(s.source_rate) / static_cast<double>(s.target_rate));
  Downmixer downmix(s.source_channels);

  auto encode_block = [&](const std::vector<float>& block) -> Result<void> {
    // A short block may yield no resampled output yet; that is not an error.
    if (block.empty()) return {};
    level_meter_push(meter, block);
    return encoder.push(block);
  };

  // Reused across passes: after the first seconds no pass allocates.
  std::vector<float> taken;
  std::vector<float> resampled;
  bool stop = false;
  for (;;) {
    // Read before the buffer is emptied: the loop ends only when a take made after the stop was
    // seen comes back empty, so samples pushed before the stop are still encoded. The value
    // latches because a stop message is received only once.
    stop = stop || s.stop_flag->load() || stop_requested(*stop_receiver);
    s.buffer->take_all(taken);
    if (taken.empty()) {
      if (stop) break;
      s.buffer->wait_for_samples(s.stop_check);
      continue;
    }
    // In passes of a bounded size, as the samples would have been taken one pass at a time.
    for (size_t at = 0; at < taken.size(); at += kEncoderMaxSamplesPerPass) {
      // 20,000 samples go through as 8,192, 8,192 and 3,616.
      const std::span<const float> block =
          std::span<const float>(taken).subspan(at, std::min(kEncoderMaxSamplesPerPass, taken.size() - at));
      downmix_resample_into(resampler, downmix, block, resampled);
      if (auto pushed = encode_block(resampled); !pushed.ok()) return Err{pushed.error()};
    }
  }
  stop_receiver.reset();

  // The samples the resampler still holds take the same path as the rest, so the level covers them
  // too. This has to come before the encoder is finished.
  if (auto pushed = encode_block(flush_resampler(resampler)); !pushed.ok()) return Err{pushed.error()};
  auto finished = encoder.finish();
  if (!finished.ok()) return Err{finished.error()};
  EncoderOutput out;
  out.bytes = std::move(finished.value().bytes);
  out.sample_count = finished.value().sample_count;
  out.level = level_meter_summary(meter);
  logger()->info("Audio encoder ({}) finalized: bytes={} samples={} rms={:.6f} peak={:.6f}",
                 format_name(s.format), out.bytes.size(), out.sample_count, level_meter_overall_rms(meter),
                 meter.peak);
  return out;
}

}  // namespace

Result<EncoderOutput> run_audio_encoder(EncoderStart start) {
  // Held here so that it is gone when the body returns: finish_audio_capture learns from a failed stop
  // send that the encoder has already ended.
  std::optional<Receiver<StopMessage>> stop_receiver(std::move(start.stop));
  try {
    auto result = encode(start, stop_receiver);
    // An early error return from encode leaves the receiver in place, so it is released here as
    // well; resetting it twice does no harm.
    stop_receiver.reset();
    return result;
  } catch (...) {
    stop_receiver.reset();
    logger()->error("Audio encoder thread panicked: {}", panic::current_exception_text());
    return Err{AudioError::thread_failure().message()};
  }
}

}  // namespace vellorand::audio
