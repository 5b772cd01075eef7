#include "audio/header_duration.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "audio/container_duration.h"
#include "audio/file_window.h"

namespace vellorand::audio {
namespace {

using Duration = std::optional<Result<double>>;

Duration failed(std::string_view reason) {
  return Result<double>(metadata_error(reason));
}

std::uint32_t le16(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0] | (b[1] << 8));
}
std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t le64(const unsigned char* b) {
  return le32(b) | (static_cast<std::uint64_t>(le32(b + 4)) << 32);
}
std::uint32_t be32(const unsigned char* b) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

// ---- Ogg ---------------------------------------------------------------------------------------------

constexpr std::size_t kOggHeader = 27;
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};  // no packet ends on the page

// Ogg's CRC-32: polynomial 0x04c11db7, not reflected, starting at 0, over the page with its CRC field zero.
std::uint32_t ogg_crc(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
  return crc;
}

struct OggPage {
  std::uint8_t type = 0;  // 0x02: first page of its stream
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::size_t header_size = 0;
  std::size_t body_size = 0;
  std::size_t first_packet = 0;  // bytes of the packet that starts the body, as far as this page holds it
};

// The page at `at` when it is whole, of version 0 and its CRC holds.
std::optional<OggPage> ogg_page_at(FileWindow& file, std::uint64_t at) {
  const unsigned char* h = file.bytes(at, kOggHeader);
  if (h == nullptr || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return std::nullopt;
  OggPage page;
  page.type = h[5];
  page.granule = le64(h + 6);
  page.serial = le32(h + 14);
  const std::uint32_t stated_crc = le32(h + 22);
  const std::size_t segments = h[26];
  page.header_size = kOggHeader + segments;
  const unsigned char* lacing = file.bytes(at + kOggHeader, segments);
  if (lacing == nullptr) return std::nullopt;
  bool first_ended = false;
  for (std::size_t i = 0; i < segments; ++i) {
    page.body_size += lacing[i];
    if (!first_ended) page.first_packet += lacing[i];
    first_ended = first_ended || lacing[i] < 255;
  }
  const unsigned char* whole = file.bytes(at, page.header_size + page.body_size);  // at most 65,307 bytes
  if (whole == nullptr) return std::nullopt;
  static constexpr unsigned char kZeroCrc[4] = {};
  std::uint32_t crc = ogg_crc(0, whole, 22);
  crc = ogg_crc(crc, kZeroCrc, 4);
  crc = ogg_crc(crc, whole + 26, page.header_size + page.body_size - 26);
  if (crc != stated_crc) return std::nullopt;
  return page;
}

struct OggAudio {
  std::uint32_t serial = 0;
  std::uint64_t rate = 0;
  std::uint64_t pre_skip = 0;
  // The most samples one byte of the file can stand for: a packet of at least one byte and its lacing
  // value carry at most 120 ms of Opus (5,760 samples) or half of Vorbis' longest block (4,096).
  std::uint64_t samples_per_byte = 0;
  std::uint64_t granule = 0;  // the highest of its pages
};

// The Opus or Vorbis identification header that begins a stream; none for another codec.
std::optional<Result<OggAudio>> identify_ogg_audio(FileWindow& file, std::uint64_t body,
                                                   const OggPage& page) {
  const unsigned char* p = file.bytes(body, std::min<std::size_t>(page.first_packet, 30));
  if (p != nullptr && page.first_packet >= 19 && std::memcmp(p, "OpusHead", 8) == 0) {
    if ((p[8] & 0xf0) != 0) return Result<OggAudio>(metadata_error("unsupported OpusHead version"));
    if (p[9] == 0) return Result<OggAudio>(metadata_error("OpusHead states no channels"));
    return Result<OggAudio>(OggAudio{page.serial, 48000, le16(p + 10), 2880, 0});
  }
  if (p != nullptr && page.first_packet >= 30 && std::memcmp(p, "\x01vorbis", 7) == 0) {
    if (le32(p + 7) != 0 || p[11] == 0 || le32(p + 12) == 0) {
      return Result<OggAudio>(metadata_error("invalid Vorbis identification header"));
    }
    return Result<OggAudio>(OggAudio{page.serial, le32(p + 12), 0, 2048, 0});
  }
  return std::nullopt;
}

// The position of the next "OggS" after `at`, or the end of the file.
std::uint64_t next_capture(FileWindow& file, std::uint64_t at) {
  for (++at; at + kOggHeader <= file.size(); ++at) {
    const unsigned char* b = file.bytes(at, 4);
    if (b != nullptr && std::memcmp(b, "OggS", 4) == 0) return at;
  }
  return file.size();
}

// One link of a chained file: the streams that begin together (multiplexed), played at the same time.
using OggLink = std::vector<OggAudio>;

// Every intact page from the start, a damaged one passed over to the next capture pattern: the Opus and
// Vorbis streams of each link and the highest granule position of each. A chained file (one recording
// after another) has one link each; a link lasts as long as its longest stream.
Duration ogg_duration(FileWindow& file) {
  const unsigned char* magic = file.bytes(0, 4);
  if (magic == nullptr || std::memcmp(magic, "OggS", 4) != 0) return std::nullopt;
  if (!ogg_page_at(file, 0)) return failed("the first Ogg page is damaged or cut short");
  std::vector<OggLink> links;
  bool beginning = false;  // within the first pages of a link
  for (std::uint64_t at = 0; at + kOggHeader <= file.size();) {
    const auto page = ogg_page_at(file, at);
    if (!page) {
      at = next_capture(file, at);
      continue;
    }
    const std::uint64_t body = at + page->header_size;
    if ((page->type & 0x02) != 0) {
      if (!beginning) links.emplace_back();
      beginning = true;
      if (auto audio = identify_ogg_audio(file, body, *page)) {
        if (!audio->ok()) return Result<double>(Err{audio->error()});
        links.back().push_back(audio->value());
      }
    } else {
      beginning = false;
      if (!links.empty()) {
        for (OggAudio& audio : links.back()) {
          if (audio.serial == page->serial && page->granule != kNoGranule)
            audio.granule = std::max(audio.granule, page->granule);
        }
      }
    }
    at = body + page->body_size;
  }
  bool audio_found = false;
  double seconds = 0;
  for (const OggLink& link : links) {
    double longest = 0;
    for (const OggAudio& audio : link) {
      audio_found = true;
      if (audio.granule < audio.pre_skip) return failed("the Ogg stream ends before the Opus pre-skip");
      const std::uint64_t samples = audio.granule - audio.pre_skip;
      if (samples / audio.samples_per_byte > file.size()) {
        return failed("the Ogg granule position states more samples than the file holds");
      }
      longest = std::max(longest, static_cast<double>(samples) / static_cast<double>(audio.rate));
    }
    seconds += longest;
  }
  if (!audio_found) return std::nullopt;  // no Opus or Vorbis stream
  return Result<double>(seconds);
}

// ---- WAV ---------------------------------------------------------------------------------------------

constexpr std::uint32_t kWavePcm = 1, kWaveFloat = 3, kWaveAlaw = 6, kWaveMulaw = 7, kWaveExtensible = 0xfffe;

Duration wav_duration(FileWindow& file) {
  const unsigned char* riff = file.bytes(0, 12);
  if (riff == nullptr || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> format;
  std::uint32_t rate = 0, block_align = 0;
  std::optional<std::uint32_t> fact_samples;
  std::optional<std::uint64_t> data_bytes;
  for (std::uint64_t at = 12; at + 8 <= file.size();) {
    const unsigned char* chunk = file.bytes(at, 8);
    if (chunk == nullptr) break;
    const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
    const std::uint32_t size = le32(chunk + 4);
    const std::uint64_t body = at + 8;
    if (id == "data") {
      // What the file holds counts when the header understates it by more than trailing chunks take.
      const std::uint64_t present = file.size() - body;
      data_bytes = size == 0 || size == 0xffffffffu || present > size + kMetadataAllowance
                       ? present
                       : std::min<std::uint64_t>(size, present);
      break;  // the audio runs to its end, which may be the end of the file
    }
    if (id == "fmt ") {
      if (size < 16) return failed("the WAV fmt chunk is too short");
      const unsigned char* f = file.bytes(body, std::min<std::uint32_t>(size, 40));
      if (f == nullptr) return failed("the WAV fmt chunk is cut short");
      format = le16(f);
      rate = le32(f + 4);
      block_align = le16(f + 12);
      if (le16(f + 2) == 0 || rate == 0) return failed("the WAV fmt chunk states no channels or sample rate");
      if (*format == kWaveExtensible) {
        if (size < 40) return failed("the WAV fmt chunk lacks its extensible sub-format");
        format = le16(f + 24);  // the sub-format GUID's first two bytes: the format tag
      }
    } else if (id == "fact" && size >= 4) {
      const unsigned char* f = file.bytes(body, 4);
      if (f == nullptr) return failed("the WAV fact chunk is cut short");
      fact_samples = le32(f);
    }
    at = body + size + (size & 1);
  }
  if (!format) return failed("the WAV file has no fmt chunk");
  if (!data_bytes) return failed("the WAV file has no data chunk");
  const bool pcm_like =
      *format == kWavePcm || *format == kWaveFloat || *format == kWaveAlaw || *format == kWaveMulaw;
  if (pcm_like) {
    if (block_align == 0) return failed("the WAV fmt chunk states no block size");
    return Result<double>(static_cast<double>(*data_bytes / block_align) / rate);
  }
  if (!fact_samples) return std::nullopt;  // a codec's length without a sample count: Media Foundation's
  // No codec Windows reads packs a sample frame into less than one bit.
  if (*fact_samples / 8 > *data_bytes)
    return failed("the WAV fact chunk states more samples than the file holds");
  return Result<double>(static_cast<double>(*fact_samples) / rate);
}

// ---- FLAC --------------------------------------------------------------------------------------------

// The smallest frame: a 6-byte header, a constant subframe of 2 bytes, the 2-byte CRC.
constexpr std::uint64_t kFlacSmallestFrame = 10;

Duration flac_duration(FileWindow& file) {
  const std::uint64_t at = id3v2_length(file);
  const unsigned char* magic = file.bytes(at, 4);
  if (magic == nullptr || std::memcmp(magic, "fLaC", 4) != 0) return std::nullopt;
  const unsigned char* b = file.bytes(at, 4 + 4 + 34);
  if (b == nullptr) return failed("the FLAC STREAMINFO is cut short");
  const std::uint32_t length = be32(b + 4) & 0xffffff;
  if ((b[4] & 0x7f) != 0 || length < 34) return failed("the FLAC stream does not begin with its STREAMINFO");
  const unsigned char* info = b + 8;
  const std::uint32_t max_block = (static_cast<std::uint32_t>(info[2]) << 8) | info[3];
  const std::uint32_t rate = (static_cast<std::uint32_t>(info[10]) << 12) | (info[11] << 4) | (info[12] >> 4);
  const std::uint64_t samples = (static_cast<std::uint64_t>(info[13] & 0x0f) << 32) | be32(info + 14);
  if (rate == 0) return failed("the FLAC STREAMINFO states no sample rate");
  if (samples == 0) return std::nullopt;  // not stated
  if (max_block < 16) return failed("the FLAC STREAMINFO states a block size below 16");
  if (samples / max_block * kFlacSmallestFrame > file.size()) {
    return failed("the FLAC STREAMINFO states more samples than the file holds");
  }
  // Frames stored verbatim take the samples' own bytes and a header, CRC and subframe headers per frame
  // (of 16 samples at the least): audio beyond that means more samples than STREAMINFO states.
  const std::uint32_t channels = ((info[12] >> 1) & 7) + 1;
  const std::uint32_t bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
  const std::uint64_t largest = samples * channels * bits / 8 + (samples / 16 + 1) * (18 + 2 * channels);
  std::uint64_t audio = at + 4;
  for (bool last = false; !last;) {
    const unsigned char* block = file.bytes(audio, 4);
    if (block == nullptr) return failed("the FLAC metadata is cut short");
    last = (block[0] & 0x80) != 0;
    audio += 4 + (be32(block) & 0xffffff);
  }
  if (audio > file.size()) return failed("the FLAC metadata is cut short");
  if (file.size() - audio > largest + kMetadataAllowance) return std::nullopt;  // understated: measure it
  return Result<double>(static_cast<double>(samples) / rate);
}

}  // namespace

std::optional<Result<double>> header_duration(const std::filesystem::path& path) {
  FileWindow file(path);
  for (const auto reader : {ogg_duration, wav_duration, flac_duration}) {
    if (auto duration = reader(file)) return duration;
  }
  return std::nullopt;
}

}  // namespace vellorand::audio
