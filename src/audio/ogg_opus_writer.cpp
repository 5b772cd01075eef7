#include "audio/ogg_opus_writer.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "audio/audio_error.h"

namespace vellorand::audio {
namespace {

constexpr opus_int32 kBitrate = 24000;
constexpr size_t kMaxPacketBytes = 4000;

Err opus_failure(std::string text) {
  return Err{AudioError::opus(std::move(text)).message()};
}
Err ogg_failure(const std::string& text) {
  return Err{AudioError::ogg(text).message()};
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xff));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>((v >> shift) & 0xff));
}

void put_text(std::vector<uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

std::vector<uint8_t> opus_head(int channels, uint16_t pre_skip, uint32_t input_rate) {
  std::vector<uint8_t> head;
  put_text(head, "OpusHead");
  head.push_back(1);  // version
  head.push_back(static_cast<uint8_t>(channels));
  put_le16(head, pre_skip);
  put_le32(head, input_rate);
  put_le16(head, 0);  // output gain
  head.push_back(0);  // channel mapping family
  return head;
}

std::vector<uint8_t> opus_tags() {
  std::vector<uint8_t> tags;
  put_text(tags, "OpusTags");
  put_le32(tags, static_cast<uint32_t>(std::strlen(kOpusVendor)));
  put_text(tags, kOpusVendor);
  put_le32(tags, 0);  // user comments
  return tags;
}

// Encodes every whole frame at the front of `pending`; each new packet replaces the held one, which is
// written first.
Result<void> encode_whole_frames(OggOpusWriter& w) {
  const size_t frame_samples = w.frame_size * static_cast<size_t>(w.channels);
  size_t offset = 0;
  std::array<unsigned char, kMaxPacketBytes> packet{};
  while (w.pending.size() - offset >= frame_samples) {
    const opus_int32 length =
        opus_encode(w.encoder.get(), w.pending.data() + offset, static_cast<int>(w.frame_size), packet.data(),
                    static_cast<opus_int32>(packet.size()));
    if (length < 0) return opus_failure(opus_error_text(length));
    offset += frame_samples;
    w.encoded_count = saturating_add(w.encoded_count, w.frame_size);
    const uint64_t granule = opus_granule(w.input_rate, w.encoded_count);
    if (w.held_packet) {
      auto written = w.pages.write_packet(*w.held_packet, w.held_granule, OggPageWriter::PacketEnd::Continue);
      if (!written.ok()) return ogg_failure(written.error());
    }
    w.held_packet.emplace(packet.begin(), packet.begin() + length);
    w.held_granule = granule;
  }
  w.pending.erase(w.pending.begin(), w.pending.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

}  // namespace

void OpusEncoderDestroyer::operator()(OpusEncoder* encoder) const {
  if (encoder != nullptr) opus_encoder_destroy(encoder);
}

uint64_t opus_granule(uint32_t input_rate, uint64_t sample_count) {
  if (input_rate == 0) return 0;
  // Split so the product cannot overflow: (q*rate + r) * 48000 / rate = q*48000 + r*48000/rate.
  const uint64_t whole = sample_count / input_rate;
  const uint64_t rest = sample_count % input_rate;
  return whole * 48000 + rest * 48000 / input_rate;
}

Result<OggOpusWriter> init_opus_stream(uint32_t input_rate, uint16_t requested_channels) {
  switch (input_rate) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000:
      break;
    default:
      return opus_failure("Invalid Sample Rate: " + std::to_string(input_rate));
  }
  const int channels = requested_channels < 2 ? 1 : 2;
  int code = OPUS_OK;
  std::unique_ptr<OpusEncoder, OpusEncoderDestroyer> encoder(
      opus_encoder_create(static_cast<opus_int32>(input_rate), channels, OPUS_APPLICATION_VOIP, &code));
  if (code != OPUS_OK || !encoder)
    return opus_failure(opus_error_text(code == OPUS_OK ? OPUS_ALLOC_FAIL : code));
  if (code = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitrate)); code < 0) {
    return opus_failure(opus_error_text(code));
  }
  opus_int32 lookahead = 0;
  if (code = opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)); code < 0) {
    return opus_failure(opus_error_text(code));
  }

  std::random_device random;
  const auto serial = static_cast<uint32_t>(random());
  auto pages = OggPageWriter::create(serial);
  if (!pages.ok()) return ogg_failure(pages.error());

  OggOpusWriter w(std::move(pages).value());
  w.encoder = std::move(encoder);
  w.channels = channels;
  w.frame_size = input_rate / 50;
  w.serial = serial;
  w.lookahead = static_cast<uint32_t>(std::max<opus_int32>(lookahead, 0));
  w.input_rate = input_rate;

  const auto pre_skip = static_cast<uint16_t>(static_cast<uint64_t>(w.lookahead) * 48000 / input_rate);
  for (const auto& header : {opus_head(channels, pre_skip, input_rate), opus_tags()}) {
    auto written = w.pages.write_packet(header, 0, OggPageWriter::PacketEnd::EndPage);
    if (!written.ok()) return ogg_failure(written.error());
  }
  return w;
}

Result<void> push_opus_samples(OggOpusWriter& w, std::span<const int16_t> samples) {
  if (samples.empty()) return {};
  if (!w.encoder) return opus_failure(opus_error_text(OPUS_INVALID_STATE));
  w.input_count = saturating_add(w.input_count, samples.size() / static_cast<size_t>(w.channels));
  w.pending.insert(w.pending.end(), samples.begin(), samples.end());
  return encode_whole_frames(w);
}

Result<EncodedAudio> finish_opus_stream(OggOpusWriter&& writer) {
  OggOpusWriter w = std::move(writer);
  if (!w.encoder) return opus_failure(opus_error_text(OPUS_INVALID_STATE));
  const size_t frame_samples = w.frame_size * static_cast<size_t>(w.channels);
  const size_t needed = w.pending.size() + static_cast<size_t>(w.lookahead) * static_cast<size_t>(w.channels);
  // At least one frame, so the end-of-stream flag always has a packet to sit on.
  const size_t padded = std::max<size_t>((needed + frame_samples - 1) / frame_samples, 1) * frame_samples;
  w.pending.resize(padded, 0);
  if (auto encoded = encode_whole_frames(w); !encoded.ok()) return Err{encoded.error()};

  const uint64_t final_granule = opus_granule(w.input_rate, saturating_add(w.input_count, w.lookahead));
  auto written = w.pages.write_packet(*w.held_packet, final_granule, OggPageWriter::PacketEnd::EndStream);
  if (!written.ok()) return ogg_failure(written.error());
  w.encoder.reset();
  return EncodedAudio{w.pages.take_bytes(), w.input_count};
}

}  // namespace vellorand::audio
