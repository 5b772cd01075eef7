#include "audio/encoder_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ogg_reader.h"
#include "support/audio_log_capture.h"
#include "support/patience.h"

namespace vellorand::audio {
namespace {

using testing::AudioLogCapture;

struct EncoderRun {
  Sender<StopMessage> stop;
  EncoderStart start;
};

EncoderRun make_run(uint32_t source_rate, uint16_t source_channels, uint32_t target_rate,
                    uint16_t target_channels, AudioFormat format) {
  auto [tx, rx] = make_channel<StopMessage>(kUnbounded);
  return {std::move(tx), EncoderStart{std::move(rx), std::make_shared<SharedSampleBuffer>(),
                                      std::make_shared<std::atomic<bool>>(false), source_rate, target_rate,
                                      source_channels, target_channels, format}};
}

TEST(EncoderThreadTest, StopWithSamplesWaitingDrainsEveryPassBeforeFinishing) {
  auto run = make_run(16000, 1, 16000, 1, AudioFormat::Ogg);
  run.start.buffer->append(std::vector<float>(20000, 0.2f));
  run.start.stop_flag->store(true);
  auto out = run_audio_encoder(std::move(run.start));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value().sample_count, 20000u);  // 8192 + 8192 + 3616
  ASSERT_TRUE(out.value().level.has_value());
  EXPECT_EQ(out.value().level->frame_count, 62u);  // 20000 / 320, the partial frame left out
}

TEST(EncoderThreadTest, StopMessageOrClosedChannelEndsTheLoop) {
  {
    auto run = make_run(16000, 1, 16000, 1, AudioFormat::Mp3);
    ASSERT_TRUE(run.stop.send(StopMessage{}));
    auto out = run_audio_encoder(std::move(run.start));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().sample_count, 0u);
    EXPECT_FALSE(out.value().level.has_value());
  }
  {
    auto run = make_run(16000, 1, 16000, 1, AudioFormat::Ogg);
    run.start.buffer->append(std::vector<float>(640, 0.1f));
    { auto dropped = std::move(run.stop); }
    auto out = run_audio_encoder(std::move(run.start));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().sample_count, 640u);
  }
}

TEST(EncoderThreadTest, TheEncoderSleepsUntilSamplesOrTheStopWakeIt) {
  // Its own look at the stop signals is put far off: only a wake by the work itself can end it in time.
  auto run = make_run(48000, 1, 16000, 1, AudioFormat::Ogg);
  run.start.stop_check = std::chrono::seconds(30);
  auto buffer = run.start.buffer;
  auto stop_flag = run.start.stop_flag;
  auto done = std::async(std::launch::async, [start = std::move(run.start)]() mutable {
    return run_audio_encoder(std::move(start));
  });
  // Samples appended while it sleeps are taken (a bounded wait, not a timing assertion).
  buffer->append(std::vector<float>(4800, 0.25f));
  const auto deadline = std::chrono::steady_clock::now() + vellorand::testing::kPatience;
  while (buffer->size() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(buffer->size(), 0u);

  stop_flag->store(true);
  buffer->wake();
  ASSERT_EQ(done.wait_for(vellorand::testing::kPatience), std::future_status::ready);
  auto out = done.get();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value().sample_count, 1600u);
}

TEST(EncoderThreadTest, StereoBlocksOfOddLengthKeepChannelsAligned) {
  // Left carries the signal, right its negation: any channel slip would leave a non-zero downmix.
  auto run = make_run(16000, 2, 16000, 1, AudioFormat::Ogg);
  auto buffer = run.start.buffer;
  auto stop_flag = run.start.stop_flag;
  std::thread encoder([&] {
    auto out = run_audio_encoder(std::move(run.start));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().sample_count, 8000u);
    ASSERT_TRUE(out.value().level.has_value());
    EXPECT_EQ(out.value().level->peak_dbfs, -100.0f);
  });
  std::vector<float> interleaved;
  for (int i = 0; i < 8000; ++i) {
    const float x = static_cast<float>((i % 50) - 25) / 50.0f;
    interleaved.push_back(x);
    interleaved.push_back(-x);
  }
  for (size_t at = 0; at < interleaved.size(); at += 333) {
    buffer->append(std::span(interleaved).subspan(at, std::min<size_t>(333, interleaved.size() - at)));
  }
  stop_flag->store(true);
  encoder.join();
}

TEST(EncoderThreadTest, Mp3WithMoreThanTwoChannelsWarnsAndEncodesStereo) {
  AudioLogCapture logs;
  auto run = make_run(48000, 1, 16000, 3, AudioFormat::Mp3);
  run.start.buffer->append(std::vector<float>(4800, 0.1f));
  run.start.stop_flag->store(true);
  auto out = run_audio_encoder(std::move(run.start));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().sample_count, 1600u);
  EXPECT_TRUE(logs.has("WARN app_lib::audio: MP3 encoder supports up to 2 channels; got 3 ch"));
  EXPECT_TRUE(
      logs.has("INFO app_lib::audio: Streaming encode resample: source=48000Hz channels=1 -> target=16000Hz "
               "channels=2"));
  EXPECT_TRUE(
      logs.has("INFO app_lib::audio: Audio encoder (mp3) started: source=48000Hz 1ch -> target=16000Hz 2ch "
               "(channels=3)"));
  EXPECT_EQ(logs.count_containing("Audio encoder (mp3) finalized: bytes="), 1u);
  EXPECT_EQ(logs.count_containing("samples=1600 rms=0.100000 peak=0.100000"), 1u);
}

TEST(EncoderThreadTest, EncoderSetUpFailureEndsTheThreadWithItsError) {
  auto run = make_run(22050, 1, 22050, 1, AudioFormat::Ogg);
  auto out = run_audio_encoder(std::move(run.start));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "opus error: Invalid Sample Rate: 22050");
  EXPECT_FALSE(run.stop.is_connected());
}

}  // namespace
}  // namespace vellorand::audio
