// MP3 length by its frames, on streams built here (silent frames behind real headers). Runs on Linux and,
// cross-built, under Wine: the same walk serves both probes.
#include "audio/mpeg_audio_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace vellorand::audio {
namespace {

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes and 1152 samples a frame.
const std::string kMpeg1Header("\xff\xfb\x90\x00", 4);
// MPEG-2 layer III, 24 kbit/s, 16 kHz, mono (what the recorder's MP3 fixture holds): 108 bytes, 576 samples.
const std::string kMpeg2Header = "\xff\xf3\x38\xc4";

// Each frame is the header padded with zeros to `length`, which must not be below the header's
// size, or the unsigned subtraction wraps. The length must also be the one the header implies,
// such as 144 * 128000 / 44100 = 417 rounded down, or the next header is not where a reader looks
// for it.
std::string frames(const std::string& header, std::size_t length, int count) {
  std::string frame = header + std::string(length - header.size(), '\0');
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

std::string mpeg1_frames(int count) {
  return frames(kMpeg1Header, 417, count);
}

std::string info_frame(const char* tag) {
  std::string frame = mpeg1_frames(1);
  frame.replace(4 + 32, 4, tag);  // after the stereo side information
  return frame;
}

// The random number keeps names apart between processes running at once, the counter between calls
// in one process. The caller removes the file.
std::filesystem::path write_temp(const std::string& bytes) {
  static std::atomic<int> serial{0};
  const auto path =
      std::filesystem::temp_directory_path() /
      ("mpeg-frames-" + std::to_string(std::random_device{}()) + "-" + std::to_string(serial++) + ".mp3");
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(MpegAudioFrames, SumsTheFramesNeverTheBitRateGuess) {
  const double ten_frames = 10 * 1152 / 44100.0;
  // An ID3v2 size has 7 bits to a byte, so 00 00 01 00 is 1 * 128, not 256. The explicit lengths
  // are needed because a literal would end at its first zero byte.
  std::string id3v2 = std::string("ID3\x03\x00\x00", 6) + std::string("\x00\x00\x01\x00", 4);  // 128 bytes
  id3v2 += std::string(128, 'x');
  std::string noise(4096, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"plain frames", mpeg1_frames(10), ten_frames},
      {"silence after the last frame", mpeg1_frames(10) + std::string(20000, '\0'), ten_frames},
      {"ID3v2 before, ID3v1 after", id3v2 + mpeg1_frames(10) + "TAG" + std::string(125, ' '), ten_frames},
      {"Xing header frame not counted", info_frame("Xing") + mpeg1_frames(10), ten_frames},
      {"Info header frame not counted", info_frame("Info") + mpeg1_frames(10), ten_frames},
      {"junk between frames skipped", mpeg1_frames(4) + std::string(100, '\x55') + mpeg1_frames(6),
       ten_frames},
      {"last frame cut short", mpeg1_frames(10) + mpeg1_frames(1).substr(0, 200), ten_frames},
      {"MPEG-2 at 16 kHz", frames(kMpeg2Header, 108, 30), 30 * 576 / 16000.0},
      {"raw ADTS is not MPEG audio", frames("\xff\xf1\x50\x80", 200, 10), std::nullopt},
      {"a lone header is not a stream", kMpeg1Header + std::string(1000, '\0'), std::nullopt},
      {"noise", noise, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto path = write_temp(c.bytes);
    const auto seconds = mpeg_audio_duration(path);
    // Removed before the checks, since a failing ASSERT leaves the test at once and the file would
    // stay behind.
    std::filesystem::remove(path);
    // Compares presence first, so that both values can be dereferenced below. Ten MPEG-1 frames
    // come to 11520 / 44100, about 0.261 s.
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.name;
    if (c.seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-9) << c.name;
    }
  }
  EXPECT_EQ(mpeg_audio_duration(std::filesystem::temp_directory_path() / "no-such-file.mp3"), std::nullopt);
}

}  // namespace
}  // namespace vellorand::audio
