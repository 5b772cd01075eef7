#include "audio/mpeg_audio_frames.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "audio/file_window.h"

namespace vellorand::audio {
namespace {

// What a four-byte frame header says; none for a header that is not one (no sync, reserved values, a free
// or bad bit rate).
struct FrameHeader {
  int version;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int layer;    // 1, 2 or 3
  int sample_rate;
  int samples;
  std::uint32_t length;  // bytes, header included
  bool mono;

  bool same_stream(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && sample_rate == other.sample_rate;
  }
};

std::optional<FrameHeader> parse_header(const unsigned char* b) {
  if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0) return std::nullopt;
  const int version = (b[1] >> 3) & 3;
  const int layer_bits = (b[1] >> 1) & 3;
  const int bitrate_index = b[2] >> 4;
  const int rate_index = (b[2] >> 2) & 3;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
    return std::nullopt;
  }
  const int layer = 4 - layer_bits;
  const bool mpeg1 = version == 3;
  // kbit/s by [table][index]: MPEG-1 layers I, II, III, then MPEG-2/2.5 layer I, then layers II and III.
  static constexpr std::array<std::array<int, 15>, 5> kBitrates = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  }};
  static constexpr std::array<int, 3> kMpeg1Rates = {44100, 48000, 32000};
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bitrate = kBitrates[table][bitrate_index] * 1000;
  const int sample_rate = kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int samples = layer == 1 ? 384 : (layer == 3 && !mpeg1) ? 576 : 1152;
  const int padding = (b[2] >> 1) & 1;
  const auto length = static_cast<std::uint32_t>(layer == 1 ? (12 * bitrate / sample_rate + padding) * 4
                                                            : samples / 8 * bitrate / sample_rate + padding);
  return FrameHeader{version, layer, sample_rate, samples, length, (b[3] >> 6) == 3};
}

std::optional<FrameHeader> header_at(FileWindow& file, std::uint64_t at) {
  const unsigned char* b = file.bytes(at, 4);
  return b == nullptr ? std::nullopt : parse_header(b);
}

// A frame of `stream` at `at` that a second one follows (or that ends the file exactly).
std::optional<FrameHeader> confirmed_frame(FileWindow& file, std::uint64_t at, const FrameHeader* stream) {
  const auto frame = header_at(file, at);
  if (!frame || (stream != nullptr && !frame->same_stream(*stream))) return std::nullopt;
  const std::uint64_t next = at + frame->length;
  if (next == file.size()) return frame;
  const auto following = header_at(file, next);
  if (!following || !following->same_stream(*frame)) return std::nullopt;
  return frame;
}

// The first frame of a VBR encoder holds its header (the frame count) instead of audio.
bool is_info_frame(FileWindow& file, std::uint64_t at, const FrameHeader& frame) {
  if (frame.layer != 3) return false;
  const int side_info = frame.version == 3 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
  const unsigned char* xing = file.bytes(at + 4 + side_info, 4);
  const unsigned char* vbri = file.bytes(at + 36, 4);
  return (xing != nullptr && (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0)) ||
         (vbri != nullptr && std::memcmp(vbri, "VBRI", 4) == 0);
}

}  // namespace

std::optional<double> mpeg_audio_duration(const std::filesystem::path& path) {
  FileWindow file(path);
  std::uint64_t at = id3v2_length(file);
  const auto first = confirmed_frame(file, at, nullptr);
  if (!first) return std::nullopt;
  std::uint64_t samples = 0;
  bool first_frame = true;
  while (at < file.size()) {
    if (const auto frame = header_at(file, at); frame && frame->same_stream(*first)) {
      if (at + frame->length > file.size()) break;  // cut short
      if (!first_frame || !is_info_frame(file, at, *frame))
        samples += static_cast<std::uint64_t>(frame->samples);
      first_frame = false;
      at += frame->length;
      continue;
    }
    // Junk between frames (or a tag at the end): the next frame is where two of this stream follow.
    ++at;
    while (at < file.size() && !confirmed_frame(file, at, &*first)) ++at;
  }
  if (samples == 0) return std::nullopt;
  return static_cast<double>(samples) / first->sample_rate;
}

}  // namespace vellorand::audio
