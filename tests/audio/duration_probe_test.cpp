#include "audio/duration_probe.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace vellorand::audio {
namespace {

using vellorand::testing::TempDir;
using vellorand::testing::write_wav;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(vellorand::testing::source_dir()) / "fixtures" / "audio" / name;
}

// One second of a 440 Hz tone in each container (scripts/make-audio-fixtures). Each encoder adds its
// own delay and padding; the tolerance is what that adds, not slack for a wrong reading.
TEST(DurationProbe, MeasuresEachContainerWithinItsEncoderPadding) {
  struct Case {
    const char* file;
    double tolerance;  // seconds
    const char* why;
  };
  const Case cases[] = {
      {"tone.ogg", 0.001, "the last granule less the Opus pre-skip of 312 samples at 48 kHz"},
      {"oggenc.ogg", 0.001, "Vorbis: the last granule at 8 kHz (libavformat's packet scan makes it days)"},
      {"tone.mp3", 0.1, "no Xing header, so every packet is read: 30 frames of 36 ms with LAME's delay"},
      {"tone.flac", 0.001, "STREAMINFO states the exact sample count"},
      {"tone.m4a", 0.07, "the edit list hides the AAC priming; 1024 samples at 16 kHz at most"},
      {"tone.webm", 0.03, "Opus in Matroska: pre-skip and the last block's padding"},
      {"tone.wma", 0.05, "ASF states its play duration, rounded to its frame of 2048 samples"},
      {"tone.aac", 0.1, "raw ADTS states nothing: 17 frames of 64 ms, priming included"},
  };
  for (const Case& c : cases) {
    const auto seconds = probe_audio_duration(fixture(c.file));
    ASSERT_TRUE(seconds.ok()) << c.file << ": " << seconds.error();
    EXPECT_NEAR(seconds.value(), 1.0, c.tolerance) << c.file << " (" << c.why << ")";
    EXPECT_GE(seconds.value(), 0.99) << c.file;
  }
}

TEST(DurationProbe, NeverTakesTheBitRateGuess) {
  // Silence after the last frame: libavformat's guess from size ÷ bit rate would give about 7.7 s.
  TempDir dir;
  const std::string padded =
      vellorand::testing::TempDir::read(fixture("tone.mp3")) + std::string(20000, '\0');
  const auto seconds = probe_audio_duration(dir.write("padded.mp3", padded));
  ASSERT_TRUE(seconds.ok()) << seconds.error();
  // The scan may take the silence right after the tone for one more 36 ms frame, never for 6 s.
  EXPECT_NEAR(seconds.value(), 1.08, 0.04);
}

TEST(DurationProbe, WavFramesDividedByTheRateWhateverTheChannels) {
  TempDir dir;
  const std::vector<short> mono(160000, 0);
  const std::vector<short> stereo(320000, 0);
  const auto mono_path = write_wav(dir / "mono.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, mono);
  const auto stereo_path = write_wav(dir / "stereo.WAVE", 16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, stereo);
  EXPECT_EQ(probe_audio_duration(mono_path).value(), 10.0);
  EXPECT_EQ(probe_audio_duration(stereo_path).value(), 10.0);
  // 2 Hz: long durations in a few bytes.
  const auto slow =
      write_wav(dir / "slow.wav", 2, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<short>(2401));
  EXPECT_EQ(probe_audio_duration(slow).value(), 1200.5);
}

TEST(DurationProbe, AnOggNamedWavIsMeasuredAsOgg) {
  TempDir dir;
  const auto disguised = dir / "speech.wav";
  std::filesystem::copy_file(fixture("tone.ogg"), disguised);
  const auto seconds = probe_audio_duration(disguised);
  ASSERT_TRUE(seconds.ok()) << seconds.error();
  EXPECT_NEAR(seconds.value(), 1.0, 0.0001);  // the last granule less the Opus pre-skip
}

TEST(DurationProbe, UnreadableInputGivesAMetadataError) {
  TempDir dir;
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  // The playlists name a real file beside them: opened, it would give a duration.
  std::filesystem::copy_file(fixture("tone.ogg"), dir / "tone.ogg");
  struct Case {
    std::filesystem::path path;
    const char* expected;  // start of the error text
  };
  const Case cases[] = {
      {dir.write("noise.mp3", noise), "audio metadata error: "},
      {dir.write("noise.wav", noise), "audio metadata error: "},
      {dir.write("empty.ogg", ""), "audio metadata error: "},
      {dir / "missing.ogg", "audio metadata error: No such file or directory"},
      {dir.write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntone.ogg\n#EXT-X-ENDLIST\n"),
       "audio metadata error: "},
      {dir.write("list.ffconcat", "ffconcat version 1.0\nfile 'tone.ogg'\n"), "audio metadata error: "},
      {dir.write("list.m3u", "tone.ogg\n"), "audio metadata error: "},
  };
  for (const Case& c : cases) {
    const auto seconds = probe_audio_duration(c.path);
    ASSERT_FALSE(seconds.ok()) << c.path << " gave " << seconds.value();
    EXPECT_EQ(seconds.error().rfind(c.expected, 0), 0u) << seconds.error();
  }
}

}  // namespace
}  // namespace vellorand::audio
