#include "audio/capture_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_services.h"
#include "audio/capture_sink.h"

namespace vellorand::audio {
namespace {

using F = SampleFormat;

TEST(DeviceChoiceTest, StoredNameWinsThenEnvironmentThenDefault) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> env;
    std::optional<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"USB Mic", "Headset", "USB Mic"},
      {"  usb  ", std::nullopt, "usb"},
      {"   ", "Headset", "Headset"},
      {std::nullopt, " Headset ", "Headset"},
      {"", "", std::nullopt},
      {std::nullopt, "\t", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wanted_device_name(c.stored, c.env), c.wanted)
        << c.stored.value_or("<none>") << " / " << c.env.value_or("<none>");
  }
}

TEST(DeviceChoiceTest, FirstDeviceContainingNameIgnoringCase) {
  const std::vector<std::optional<std::string>> names = {
      "Built-in Microphone", std::nullopt, "Microphone (USB Audio)", "USB Headset", "ÉCOUTEURS USB"};
  struct Case {
    std::string wanted;
    std::optional<size_t> index;
  };
  for (const Case& c :
       {Case{"usb", 2}, Case{"USB HEADSET", 3}, Case{"microphone", 0}, Case{"built-in mic", 0},
        Case{"webcam", std::nullopt}, Case{"", 0}, Case{"écouteurs usb", 4}, Case{"Écouteurs", 4}}) {
    EXPECT_EQ(match_device_name(names, c.wanted), c.index) << c.wanted;
  }
  EXPECT_EQ(match_device_name({}, "usb"), std::nullopt);
}

// A device stored from an earlier Windows build was saved under its MME name, cut at 31 characters (and
// trimmed when stored); the list now holds the WASAPI names, whole. The cut name still finds its device
// when only one device begins with it.
TEST(DeviceChoiceTest, MmeNamesCutAt31CharactersFindTheirWholeNamedDevice) {
  const std::vector<std::optional<std::string>> wasapi = {
      "Microphone (Realtek(R) Audio)",        "Virtual Source mic on Monitor of Null Output",
      "Headset Microphone (Jabra Evolve 65)", "Microphone (2- USB Audio Device)",
      "Microphone (USB Audio Device)",        "Mikrofon (Ünterhaltungsgerät mit Mikrofon)"};
  struct Case {
    std::string stored;
    std::optional<size_t> index;
  };
  for (const Case& c :
       {Case{"Microphone (Realtek(R) Audio)", 0},  // 29 characters: MME kept it whole
        Case{"Virtual Source mic on Monitor o", 1}, Case{"Headset Microphone (Jabra Evolv", 2},
        Case{"Microphone (2- USB Audio Device", 3}, Case{"Microphone (USB Audio Device)", 4},
        Case{"Mikrofon (Ünterhaltungsgerät mi", 5},  // cut by UTF-16 units, not bytes
        Case{"Microphone (Realtek High Defini", std::nullopt}}) {
    EXPECT_EQ(match_device_name(wasapi, c.stored), c.index) << c.stored;
  }
}

TEST(StreamConfigTest, RankingTable) {
  struct Case {
    const char* what;
    std::vector<StreamConfigRange> ranges;
    uint32_t rate;
    uint16_t channels;
    std::optional<StreamConfig> chosen;
  };
  const std::vector<Case> cases = {
      {"only 48 kHz stereo float", {{2, 48000, 48000, F::F32}}, 16000, 1, StreamConfig{48000, 2, F::F32}},
      {"fewest surplus channels before format",
       {{2, 8000, 48000, F::F32}, {1, 8000, 48000, F::U16}},
       16000,
       1,
       StreamConfig{16000, 1, F::U16}},
      {"rate inside a range before format",
       {{1, 44100, 48000, F::F32}, {1, 8000, 16000, F::I16}},
       16000,
       1,
       StreamConfig{16000, 1, F::I16}},
      {"nearer range bound",
       {{1, 48000, 48000, F::F32}, {1, 22050, 22050, F::F32}},
       16000,
       1,
       StreamConfig{22050, 1, F::F32}},
      {"format rank breaks a tie",
       {{1, 8000, 48000, F::U16}, {1, 8000, 48000, F::I16}, {1, 8000, 48000, F::F32}},
       16000,
       1,
       StreamConfig{16000, 1, F::F32}},
      {"first range wins a full tie",
       {{1, 8000, 12000, F::I16}, {1, 20000, 48000, F::I16}},
       16000,
       1,
       StreamConfig{12000, 1, F::I16}},
      {"rate clamped into the range", {{1, 8000, 48000, F::F32}}, 96000, 1, StreamConfig{48000, 1, F::F32}},
      {"rate clamped up", {{1, 44100, 48000, F::F32}}, 16000, 1, StreamConfig{44100, 1, F::F32}},
      {"fewer channels than asked are skipped",
       {{1, 8000, 48000, F::F32}, {4, 48000, 48000, F::I16}},
       48000,
       2,
       StreamConfig{48000, 4, F::I16}},
      {"ineligible formats are skipped",
       {{1, 16000, 16000, F::Other}, {2, 16000, 16000, F::I16}},
       16000,
       1,
       StreamConfig{16000, 2, F::I16}},
      {"nothing eligible", {{1, 16000, 16000, F::Other}, {1, 8000, 48000, F::Other}}, 16000, 2, std::nullopt},
      {"no ranges", {}, 16000, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_stream_config(c.ranges, c.rate, c.channels), c.chosen) << c.what;
  }
}

TEST(FormatTest, Mp3WhenLastDotSeparatedPartIsMp3) {
  struct Case {
    const char* text;
    bool mp3;
  };
  for (const Case c : {Case{"mp3", true}, Case{"MP3", true}, Case{" Mp3 ", true}, Case{"recording.mp3", true},
                       Case{"a.b.MP3", true}, Case{".mp3", true}, Case{"ogg", false}, Case{"mp3.ogg", false},
                       Case{"", false}, Case{"mp3x", false}, Case{"mp3.", false}, Case{"audio/mp3", false}}) {
    EXPECT_EQ(is_mp3_format(c.text), c.mp3) << '"' << c.text << '"';
  }
}

TEST(SampleConversionTest, SignedAndUnsignedSixteenBitToFloat) {
  std::vector<float> out;
  const std::vector<int16_t> i16 = {32767, -32767, -32768, 0, 16384};
  convert_block_to_f32(std::span<const int16_t>(i16), out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], -32768.0f / 32767.0f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_FLOAT_EQ(out[4], 16384.0f / 32767.0f);

  const std::vector<uint16_t> u16 = {0, 65535, 32768};
  convert_block_to_f32(std::span<const uint16_t>(u16), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_NEAR(out[2], 0.0f, 1e-4);

  const std::vector<float> f32 = {0.25f, -2.0f};
  convert_block_to_f32(std::span<const float>(f32), out);
  EXPECT_EQ(out, f32);
}

}  // namespace
}  // namespace vellorand::audio
