// Encoding cost of a recording: 48 kHz stereo float samples, as a device delivers them, through the
// encoder thread's downmix, resampler, level meter and Opus (or MP3) encoder.
//
//   bench_audio_encode [benchmark flags]                 run the benchmarks
//   bench_audio_encode --write-wav PATH [--minutes N]    write the same input as a 16-bit WAV for other
//   encoders
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/encoder_thread.h"
#include "audio/mp3_encoder.h"
#include "audio/ogg_opus_writer.h"
#include "audio/resampler.h"
#include "base/log.h"

namespace vellorand::audio {
namespace {

constexpr uint32_t kSourceRate = 48000;
constexpr uint16_t kSourceChannels = 2;
constexpr size_t kLoopSeconds = 10;
constexpr size_t kBlockFrames = kSourceRate / 100;  // 10 ms, a typical device block
// The device may run this far ahead of the encoder; deep enough that the device thread's naps on a busy
// machine never leave the encoder without samples.
constexpr size_t kBacklogLimit = 5 * kSourceRate * kSourceChannels;

// A speech-like test signal: a voiced tone with formant-like partials, a syllable envelope, pauses and a
// little noise, slightly different on the two channels. Stored as 16-bit so that the WAV handed to other
// encoders carries exactly the samples this benchmark encodes.
const std::vector<int16_t>& source_loop() {
  static const std::vector<int16_t> loop = [] {
    std::vector<int16_t> v(kLoopSeconds * kSourceRate * kSourceChannels);
    uint32_t noise = 12345;
    for (size_t i = 0; i < kLoopSeconds * kSourceRate; ++i) {
      const double t = static_cast<double>(i) / kSourceRate;
      const double pitch = 120.0 + 30.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
      const double phase = 2 * std::numbers::pi * pitch * t;
      const double voice = 0.5 * std::sin(phase) + 0.3 * std::sin(2.7 * phase) + 0.15 * std::sin(7.3 * phase);
      const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3.0 * t));
      const double sentence = std::fmod(t, 5.0) < 4.0 ? 1.0 : 0.0;
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
      const double x = 0.4 * voice * syllable * sentence + hiss;
      v[2 * i] = static_cast<int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
      v[2 * i + 1] = static_cast<int16_t>(std::lround(std::clamp(0.9 * x, -1.0, 1.0) * 32767.0));
    }
    return v;
  }();
  return loop;
}

// As the capture callback converts 16-bit input.
const std::vector<float>& source_loop_f32() {
  static const std::vector<float> loop = [] {
    std::vector<float> v;
    for (const int16_t x : source_loop()) v.push_back(static_cast<float>(x) / 32767.0f);
    return v;
  }();
  return loop;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void encode_recording(benchmark::State& state, AudioFormat format) {
  const auto minutes = static_cast<size_t>(state.range(0));
  const size_t total_frames = minutes * 60 * kSourceRate;
  const std::vector<float>& loop = source_loop_f32();
  size_t encoded_bytes = 0;
  for (auto _ : state) {
    auto [stop_tx, stop_rx] = make_channel<StopMessage>(kUnbounded);
    auto buffer = std::make_shared<SharedSampleBuffer>();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    // The device: 10 ms blocks, at most a few seconds ahead of the encoder; when ahead it waits a block's
    // length, as a real device would, instead of polling (its wake-ups counted in the process CPU time).
    std::thread device([&] {
      for (size_t frame = 0; frame < total_frames; frame += kBlockFrames) {
        while (buffer->size() > kBacklogLimit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t at = (frame % (kLoopSeconds * kSourceRate)) * kSourceChannels;
        buffer->append(std::span(loop).subspan(at, kBlockFrames * kSourceChannels));
      }
      stop_flag->store(true);
    });
    auto out = run_audio_encoder(
        EncoderStart{std::move(stop_rx), buffer, stop_flag, kSourceRate, 16000, kSourceChannels, 1, format});
    device.join();
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    encoded_bytes = out.value().bytes.size();
    benchmark::DoNotOptimize(out.value().bytes.data());
  }
  state.counters["audio_seconds"] = static_cast<double>(minutes * 60);
  state.counters["encoded_bytes"] = static_cast<double>(encoded_bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_OggOpusRecording(benchmark::State& state) {
  encode_recording(state, AudioFormat::Ogg);
}
void BM_Mp3Recording(benchmark::State& state) {
  encode_recording(state, AudioFormat::Mp3);
}

// The same loop already at the encoders' 16 kHz mono in 16 bits, made once by the recording path's own
// downmix and resampler: what the codec alone is fed.
const std::vector<int16_t>& target_loop_i16() {
  static const std::vector<int16_t> loop = [] {
    StreamingResampler resampler(static_cast<double>(kSourceRate) / 16000.0);
    Downmixer downmix(kSourceChannels);
    std::vector<float> mono;
    downmix_resample_into(resampler, downmix, source_loop_f32(), mono);
    return samples_to_i16(mono);
  }();
  return loop;
}

// The codec alone (LAME, or libopus with its Ogg pages) on prepared 16 kHz mono blocks of 10 ms: the floor
// under the recording path's figure.
void encode_codec_alone(benchmark::State& state, AudioFormat format) {
  const auto minutes = static_cast<size_t>(state.range(0));
  const std::vector<int16_t>& loop = target_loop_i16();
  constexpr size_t kBlock = 160;
  const size_t total = minutes * 60 * 16000;
  // 10 ms of the loop from `at`, cut short at the loop's end so it never reads past it.
  auto block = [&](size_t at) {
    const size_t from = at % loop.size();
    return std::span(loop).subspan(from, std::min(kBlock, loop.size() - from));
  };
  for (auto _ : state) {
    Result<EncodedAudio> out = Err{"not run"};
    if (format == AudioFormat::Mp3) {
      auto encoder = init_mp3_encoder(16000, 1);
      for (size_t at = 0; encoder.ok() && at < total; at += block(at).size()) {
        if (auto pushed = encode_mp3_samples(encoder.value(), block(at), false); !pushed.ok()) {
          state.SkipWithError(pushed.error().c_str());
          return;
        }
      }
      out = encoder.ok() ? flush_mp3_encoder(std::move(encoder).value())
                         : Result<EncodedAudio>(Err{encoder.error()});
    } else {
      auto writer = init_opus_stream(16000, 1);
      for (size_t at = 0; writer.ok() && at < total; at += block(at).size()) {
        if (auto pushed = push_opus_samples(writer.value(), block(at)); !pushed.ok()) {
          state.SkipWithError(pushed.error().c_str());
          return;
        }
      }
      out = writer.ok() ? finish_opus_stream(std::move(writer).value())
                        : Result<EncodedAudio>(Err{writer.error()});
    }
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.value().bytes.data());
  }
}

void BM_OpusAlone(benchmark::State& state) {
  encode_codec_alone(state, AudioFormat::Ogg);
}
void BM_LameAlone(benchmark::State& state) {
  encode_codec_alone(state, AudioFormat::Mp3);
}

// One minute first, then ten: peak memory after ten minutes shows whether it grows with the recording.
// CPU time is the whole process's (device and encoder threads), comparable with another encoder's.
BENCHMARK(BM_OggOpusRecording)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Mp3Recording)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BM_OpusAlone)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_LameAlone)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

int write_wav(const char* path, size_t minutes) {
  SF_INFO info{};
  info.samplerate = kSourceRate;
  info.channels = kSourceChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  const auto& loop = source_loop();
  const auto loop_frames = static_cast<sf_count_t>(loop.size() / kSourceChannels);
  for (size_t second = 0; second < minutes * 60; second += kLoopSeconds) {
    if (sf_writef_short(file, loop.data(), loop_frames) != loop_frames) {
      std::fprintf(stderr, "short write to %s: %s\n", path, sf_strerror(file));
      sf_close(file);
      return 1;
    }
  }
  sf_close(file);
  return 0;
}

}  // namespace
}  // namespace vellorand::audio

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write-wav") == 0) {
    size_t minutes = 10;
    if (argc >= 5 && std::strcmp(argv[3], "--minutes") == 0) minutes = std::stoul(argv[4]);
    return vellorand::audio::write_wav(argv[2], minutes);
  }
  // The encoder's start and end lines would interleave with the results.
  vellorand::log::configure(spdlog::level::warn, {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
