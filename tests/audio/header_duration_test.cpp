// The Ogg, WAV and FLAC lengths read from the files' own headers: on the program's own Ogg/Opus output, on
// files of the usual encoders (scripts/make-audio-fixtures), and on files cut short or lying about their
// length.
#include "audio/header_duration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/ogg_opus_writer.h"
#include "ogg_reader.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace vellorand::audio {
namespace {

using vellorand::testing::TempDir;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(vellorand::testing::source_dir()) / "fixtures" / "audio" / name;
}

std::string bytes_of(const std::string& name) {
  return TempDir::read(fixture(name));
}

// Overwrites the four bytes from `at`, low byte first, and never grows the string, so they must
// exist already. 8000 (0x1f40) becomes 40 1f 00 00.
void put_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A RIFF/WAVE file of the given chunks (each id, then its body).
std::string wav(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string body = "WAVE";
  for (const auto& [id, content] : chunks) {
    std::string size(4, '\0');
    put_le32(size, 0, static_cast<uint32_t>(content.size()));
    // A chunk of odd length gets one zero byte behind it, which RIFF asks for and the size field
    // leaves out: 5 content bytes state 5 but take up 6.
    body += id + size + content + (content.size() % 2 == 1 ? std::string(1, '\0') : "");
  }
  // The four spaces keep the place of the RIFF size. It counts what follows it, "WAVE" included,
  // so it is filled in once the body is complete.
  std::string riff = "RIFF    " + body;
  put_le32(riff, 4, static_cast<uint32_t>(body.size()));
  return riff;
}

// A fmt chunk body: tag, channels, rate, block size, bits (and the extensible part when `sub_format`).
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block, uint16_t bits,
                std::optional<uint16_t> sub_format = std::nullopt) {
  // A plain fmt body has 16 bytes. The extensible one has 40: those 16, a 2-byte extension size,
  // and the 22 bytes which that size announces.
  std::string f(sub_format ? 40 : 16, '\0');
  f[0] = static_cast<char>(tag & 0xff);
  f[1] = static_cast<char>(tag >> 8);
  f[2] = static_cast<char>(channels);
  put_le32(f, 4, rate);
  put_le32(f, 8, rate * block);
  f[12] = static_cast<char>(block);
  f[14] = static_cast<char>(bits);
  if (sub_format) {
    f[16] = 22;
    // The sub-format GUID begins at 24, after the extension size (2 bytes), the valid bits (2) and
    // the channel mask (4). It opens with the real format tag, such as 3 for float.
    f[24] = static_cast<char>(*sub_format);
  }
  return f;
}

// The Ogg page that starts at `at`, its granule position set and its CRC made right again.
void set_granule(std::string& ogg, size_t at, uint64_t granule) {
  for (int i = 0; i < 8; ++i) ogg[at + 6 + i] = static_cast<char>(granule >> (8 * i));
  // A page is its 27-byte header, one lacing byte per segment, and a body as long as the lacing
  // values add up to. Two segments of 255 and 90 bytes give 27 + 2 + 345 = 374.
  const size_t length = 27 + static_cast<uint8_t>(ogg[at + 26]) + [&] {
    size_t body = 0;
    for (int i = 0; i < static_cast<uint8_t>(ogg[at + 26]); ++i)
      body += static_cast<uint8_t>(ogg[at + 27 + i]);
    return body;
  }();
  // The CRC is taken over the page with its own field at zero, so this comes after the granule is
  // in place and before the sum.
  put_le32(ogg, at + 22, 0);
  const auto* page = reinterpret_cast<const uint8_t*>(ogg.data() + at);
  put_le32(ogg, at + 22, testing::ogg_crc32({page, length}));
}

// Fails the test without leaving it and returns -1, which is far from the lengths expected, so a
// loop over files goes on to the next one.
double seconds_of(const std::filesystem::path& path) {
  const auto duration = header_duration(path);
  if (!duration) {
    ADD_FAILURE() << path << ": not read";
    return -1;
  }
  if (!duration->ok()) {
    ADD_FAILURE() << path << ": " << duration->error();
    return -1;
  }
  return duration->value();
}

TEST(HeaderDuration, TheUsualEncodersFiles) {
  const struct {
    const char* file;
    double seconds;
    double tolerance;
  } cases[] = {
      {"tone.ogg", 1.0, 0.001},             // ffmpeg's libopus, 48 kHz: pre-skip of 312 taken off
      {"opusenc.opus", 1.0, 0.001},         // opusenc from 8 kHz
      {"oggenc.ogg", 1.0, 0.001},           // Vorbis at 8 kHz
      {"tone.flac", 1.0, 0.0001},           // ffmpeg
      {"flac-quarter.flac", 0.25, 0.0001},  // flac
      {"sox-extensible.wav", 0.1, 0.0001},  // 24-bit: WAVE_FORMAT_EXTENSIBLE
      {"sox-u8.wav", 0.25, 0.0001},
  };
  // For Opus, 0.001 s is 48 samples at 48 kHz. A pre-skip of 312 left in by mistake would be off
  // by 0.0065 s and show.
  for (const auto& c : cases) {
    const double seconds = seconds_of(fixture(c.file));
    EXPECT_NEAR(seconds, c.seconds, c.tolerance) << c.file;
  }
}

TEST(HeaderDuration, TheProgramsOwnOggOpus) {
  const TempDir dir;
  // Ogg Opus counts granules at 48 kHz whatever the input rate, so 24,000 samples at 16 kHz and
  // 72,000 at 48 kHz must both read as 1.5 s.
  for (const uint32_t rate : {16000u, 48000u}) {
    auto writer = init_opus_stream(rate, 1);
    ASSERT_TRUE(writer.ok()) << writer.error();
    std::vector<int16_t> samples(rate * 3 / 2);  // 1.5 s
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 2000);
    ASSERT_TRUE(push_opus_samples(writer.value(), samples).ok());
    auto encoded = finish_opus_stream(std::move(writer.value()));
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    const auto path = dir.write("own-" + std::to_string(rate) + ".ogg",
                                std::string(encoded.value().bytes.begin(), encoded.value().bytes.end()));
    EXPECT_NEAR(seconds_of(path), 1.5, 0.0001) << rate;
  }
}

// Two tables: `cases` must get an answer, either a length or an exact error text, and `others`
// must get no value at all.
TEST(HeaderDuration, DamagedAndLyingFilesGiveAClearErrorOrWhatTheyHold) {
  const TempDir dir;
  const std::string ogg = bytes_of("tone.ogg");
  const size_t last_page = ogg.rfind("OggS");
  std::string flipped = ogg;
  flipped[ogg.size() - 3] ^= 0x55;  // the last page's CRC no longer holds
  std::string huge_granule = ogg;
  // set_granule renews the CRC, so the page still counts as intact and the granule itself has to
  // be judged. 2^60 samples are far beyond the file's size; 2^63 below sets the sign bit, which
  // makes the signed position negative.
  set_granule(huge_granule, last_page, uint64_t{1} << 60);
  std::string negative_granule = ogg;
  set_granule(negative_granule, last_page, uint64_t{1} << 63);

  std::string flac = bytes_of("flac-quarter.flac");
  std::string flac_huge = flac;
  // STREAMINFO begins at 8, after "fLaC" and a 4-byte block header. Its 36-bit sample count is the
  // low half of byte 13 and bytes 14 to 17; the high half of 13 belongs to the sample size and is
  // kept.
  flac_huge[8 + 13] = static_cast<char>(flac_huge[8 + 13] | 0x0f);  // 2^36 - 1 samples in 990 bytes
  for (int i = 14; i < 18; ++i) flac_huge[8 + i] = '\xff';
  std::string flac_unknown = flac;
  // A count of 0 means "unknown" in FLAC, so this file belongs in `others`, not among the errors.
  flac_unknown[8 + 13] = static_cast<char>(flac_unknown[8 + 13] & 0xf0);
  for (int i = 14; i < 18; ++i) flac_unknown[8 + i] = '\0';
  std::string flac_no_rate = flac;
  // The 20-bit sample rate fills bytes 10 and 11 and the high half of 12. The low half holds the
  // channels and one bit of the sample size, and stays.
  flac_no_rate[8 + 10] = flac_no_rate[8 + 11] = '\0';
  flac_no_rate[8 + 12] = static_cast<char>(flac_no_rate[8 + 12] & 0x0f);

  // 0x80 is the midpoint of unsigned 8-bit samples, thus silence. 1600 of them at 8000 Hz, mono,
  // last 0.2 s.
  const std::string pcm(1600, '\x80');
  std::string streamed = wav({{"fmt ", fmt(1, 1, 8000, 1, 8)}, {"data", pcm}});
  // The data size stands in the 4 bytes before the samples. `pcm` has an even length, so no pad
  // byte follows it and counting back from the end finds the field.
  put_le32(streamed, streamed.size() - pcm.size() - 4, 0xffffffffu);
  std::string overstated = streamed;
  put_le32(overstated, overstated.size() - pcm.size() - 4, 1'000'000'000u);

  std::mt19937 random(11);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  struct Case {
    const char* name;
    std::string bytes;
    std::optional<double> seconds;  // none: an error
    const char* error = "";
  };
  // How some lengths come about: 1600 + 2,000,000 bytes at 8000 a second are 250.2 s; 1600 bytes
  // in float blocks of 8 are 200 frames, or 0.025 s; a fact chunk of 40 1f 00 00 states 8000
  // samples, or 1.0 s.
  const std::vector<Case> cases = {
      // Ogg: a cut or damaged tail is passed over, to the last intact page (here the one before, which
      // ends at 48,000 of 48,312).
      {"Ogg cut inside its last page", ogg.substr(0, ogg.size() - 10), (48000 - 312) / 48000.0},
      {"Ogg whose last page is damaged", flipped, (48000 - 312) / 48000.0},
      {"chained Ogg: one recording after another", ogg + bytes_of("opusenc.opus"), 2.0},
      {"Ogg cut after its headers", ogg.substr(0, ogg.find("OggS", ogg.find("OggS", 4) + 4)), std::nullopt,
       "the Ogg stream ends before the Opus pre-skip"},
      {"Ogg cut inside its first page", ogg.substr(0, 30), std::nullopt,
       "the first Ogg page is damaged or cut short"},
      {"Ogg with a granule position beyond its size", huge_granule, std::nullopt,
       "the Ogg granule position states more samples than the file holds"},
      {"Ogg with a negative granule position", negative_granule, std::nullopt,
       "the Ogg granule position states more samples than the file holds"},
      // WAV
      {"WAV of a writer that never finished", streamed, 0.2},
      {"WAV stating more data than it holds", overstated, 0.2},
      {"WAV holding far more than it states",
       wav({{"fmt ", fmt(1, 1, 8000, 1, 8)}, {"data", pcm}}) + std::string(2'000'000, '\x80'), 250.2},
      {"WAV cut inside its fmt chunk", wav({{"fmt ", fmt(1, 1, 8000, 1, 8)}}).substr(0, 30), std::nullopt,
       "the WAV fmt chunk is cut short"},
      {"WAV without data", wav({{"fmt ", fmt(1, 1, 8000, 1, 8)}}), std::nullopt,
       "the WAV file has no data chunk"},
      {"WAV without fmt", wav({{"data", pcm}}), std::nullopt, "the WAV file has no fmt chunk"},
      {"WAV of rate 0", wav({{"fmt ", fmt(1, 1, 0, 1, 8)}, {"data", pcm}}), std::nullopt,
       "the WAV fmt chunk states no channels or sample rate"},
      {"WAV of block size 0", wav({{"fmt ", fmt(1, 1, 8000, 0, 8)}, {"data", pcm}}), std::nullopt,
       "the WAV fmt chunk states no block size"},
      {"extensible WAV without its sub-format", wav({{"fmt ", fmt(0xfffe, 1, 8000, 1, 8)}, {"data", pcm}}),
       std::nullopt, "the WAV fmt chunk lacks its extensible sub-format"},
      {"extensible float WAV", wav({{"fmt ", fmt(0xfffe, 2, 8000, 8, 32, 3)}, {"data", pcm}}), 0.025},
      {"ADPCM WAV with a fact chunk",
       wav({{"fmt ", fmt(0x11, 1, 8000, 256, 4)}, {"fact", std::string("\x40\x1f\0\0", 4)}, {"data", pcm}}),
       1.0},
      {"ADPCM WAV with a lying fact chunk",
       wav({{"fmt ", fmt(0x11, 1, 8000, 256, 4)}, {"fact", "\xff\xff\xff\x7f"}, {"data", pcm}}), std::nullopt,
       "the WAV fact chunk states more samples than the file holds"},
      // FLAC
      {"FLAC cut inside its STREAMINFO", flac.substr(0, 30), std::nullopt,
       "the FLAC STREAMINFO is cut short"},
      {"FLAC cut inside its metadata", flac.substr(0, 50), std::nullopt, "the FLAC metadata is cut short"},
      {"FLAC stating more samples than it holds", flac_huge, std::nullopt,
       "the FLAC STREAMINFO states more samples than the file holds"},
      {"FLAC of rate 0", flac_no_rate, std::nullopt, "the FLAC STREAMINFO states no sample rate"},
      {"FLAC after an ID3v2 tag", std::string("ID3\x04\0\0\0\0\0\x05", 10) + "xxxxx" + flac, 0.25},
  };
  for (const auto& c : cases) {
    const auto duration = header_duration(dir.write("case", c.bytes));
    // ASSERT rather than EXPECT, because the lines below dereference the result. A failure here
    // ends the test, and the remaining cases do not run.
    ASSERT_TRUE(duration.has_value()) << c.name;
    if (c.seconds) {
      ASSERT_TRUE(duration->ok()) << c.name << ": " << duration->error();
      EXPECT_NEAR(duration->value(), *c.seconds, 1e-9) << c.name;
    } else {
      ASSERT_FALSE(duration->ok()) << c.name << " gave " << duration->value();
      EXPECT_EQ(duration->error(), std::string("audio metadata error: ") + c.error) << c.name;
    }
  }

  // Not one of these containers, or not stated: the next probe has its turn.
  const std::vector<std::pair<const char*, std::string>> others = {
      {"MP3", bytes_of("tone.mp3")},
      {"noise", noise},
      {"empty", ""},
      {"ADPCM WAV without a fact chunk", wav({{"fmt ", fmt(0x11, 1, 8000, 256, 4)}, {"data", pcm}})},
      {"FLAC not stating its sample count", flac_unknown},
      {"FLAC holding far more than it states", flac + std::string(2'000'000, '\0')},
  };
  for (const auto& [name, bytes] : others) {
    EXPECT_FALSE(header_duration(dir.write("other", bytes)).has_value()) << name;
  }
  // A file that does not exist is no error either: it gets no value, like a foreign format.
  EXPECT_FALSE(header_duration(dir / "missing.ogg").has_value());
}

}  // namespace
}  // namespace vellorand::audio
