// The audio-file duration through Media Foundation, on the fixtures the Linux probe measures
// (scripts/make-audio-fixtures: one second of a 440 Hz tone in each container). Under Wine, Media
// Foundation opens files through GStreamer: each container needs the host's 64-bit plug-ins named below
// (scripts/install-deps installs them); without them Wine cannot measure that container at all.
#include "audio/container_duration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "test_files.h"
#include "wine_gaps.h"

namespace vellorand::audio {
namespace {

using platform::win32::testing::beside_test_program;
using platform::win32::testing::running_under_wine;
using platform::win32::testing::TempFolder;

std::filesystem::path fixture(const char* name) {
  return beside_test_program(std::filesystem::path("fixtures") / "audio" / name);
}

std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(MediaFoundationDuration, MeasuresEachContainerWithinItsEncoderPadding) {
  struct Case {
    const char* file;
    double tolerance;  // seconds
    const char* why;
    const char* wine_needs;  // the GStreamer packages Wine reads the container with
  };
  const Case cases[] = {
      // Windows itself opens Ogg and WebM only with the Web Media Extensions (preinstalled on its consumer
      // editions).
      {"tone.ogg", 0.01, "Opus pre-skip of 312 samples at 48 kHz", "gstreamer1.0-plugins-base"},
      {"tone.webm", 0.03, "Opus in Matroska: pre-skip and the last block's padding",
       "gstreamer1.0-plugins-good"},
      {"tone.mp3", 0.1, "30 frames of 36 ms with LAME's delay", "gstreamer1.0-plugins-good"},
      {"tone.flac", 0.001, "STREAMINFO states the exact sample count", "gstreamer1.0-plugins-good"},
      {"tone.m4a", 0.07, "AAC priming, 1024 samples at 16 kHz at most", "gstreamer1.0-libav"},
      {"tone.aac", 0.1, "raw ADTS: 17 frames of 64 ms, priming included", "gstreamer1.0-libav"},
      {"tone.wma", 0.05, "ASF states its play duration, rounded to its frame of 2048 samples",
       "gstreamer1.0-plugins-ugly and gstreamer1.0-libav"},
  };
  for (const Case& c : cases) {
    const auto seconds = container_duration(fixture(c.file));
    if (!seconds.ok()) {
      ADD_FAILURE() << c.file << ": " << seconds.error()
                    << (running_under_wine() ? std::string(" (Wine reads it through ") + c.wine_needs + ")"
                                             : "");
      continue;
    }
    EXPECT_NEAR(seconds.value(), 1.0, c.tolerance) << c.file << " (" << c.why << ")";
  }
}

TEST(MediaFoundationDuration, UnreadableInputGivesAMetadataError) {
  TempFolder folder(L" dur\u00e9e");
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::filesystem::copy_file(fixture("tone.ogg"), folder.path() / "tone.ogg");
  const std::filesystem::path cases[] = {
      write(folder.path() / "noise.mp3", noise),
      write(folder.path() / "empty.ogg", ""),
      folder.path() / "missing.ogg",
      // A playlist naming a real file beside it: followed, it would give a duration.
      write(folder.path() / "list.m3u", "tone.ogg\n"),
  };
  for (const auto& path : cases) {
    const auto seconds = container_duration(path);
    ASSERT_FALSE(seconds.ok()) << path << " gave " << seconds.value();
    EXPECT_EQ(seconds.error().rfind("audio metadata error: ", 0), 0u) << seconds.error();
  }
}

// The probe of a transcribed file reads Ogg, WAV and FLAC itself, so their length does not hang on a Media
// Foundation handler: Windows has none for Ogg without the Web Media Extensions. Under Wine, Media
// Foundation would read Ogg/Opus through GStreamer with its pre-skip still counted (1.0065 s).
TEST(ProbeContainerDuration, OggWavAndFlacWithoutMediaFoundation) {
  const struct {
    const char* file;
    double seconds;
  } cases[] = {
      {"tone.ogg", 1.0},           {"opusenc.opus", 1.0},       {"oggenc.ogg", 1.0},
      {"flac-quarter.flac", 0.25}, {"sox-extensible.wav", 0.1}, {"sox-u8.wav", 0.25},
  };
  for (const auto& c : cases) {
    const auto seconds = probe_container_duration(fixture(c.file));
    ASSERT_TRUE(seconds.ok()) << c.file << ": " << seconds.error();
    EXPECT_NEAR(seconds.value(), c.seconds, 0.0001) << c.file;
  }
  // A recording cut off inside its first page is refused as such, not handed on.
  TempFolder folder(L" dur\u00e9e");
  std::ifstream in(fixture("tone.ogg"), std::ios::binary);
  std::string head(30, '\0');
  in.read(head.data(), 30);
  const auto cut = probe_container_duration(write(folder.path() / "cut.ogg", head));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "audio metadata error: the first Ogg page is damaged or cut short");
}

}  // namespace
}  // namespace vellorand::audio
