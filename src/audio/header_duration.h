// The length of an Ogg (Opus or Vorbis), WAV or FLAC file from what its own headers state, read without
// any codec library: Windows has no Media Foundation handler for Ogg unless an extension brings one, and
// Ogg/Opus is the program's default recording format. The same on every platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace vellorand::audio {

// What the chunks, tags and blocks around the audio of a real file come to at the most: a file longer than
// its header says by more than this holds more audio than the header says.
inline constexpr std::uint64_t kMetadataAllowance = 1024 * 1024;

// - Ogg: the highest granule position of each Opus or Vorbis stream over its intact pages (each checked by
//   its CRC, so a cut or damaged part is passed over); Opus counts 48 kHz samples less the pre-skip of its
//   OpusHead, Vorbis samples at the rate of its identification header. Streams that begin together play
//   together; the links of a chained file (one after another) add up.
// - WAV (RIFF/WAVE): the data chunk's bytes present in the file over the fmt chunk's block size (PCM,
//   IEEE float, A-law, µ-law, also as WAVE_FORMAT_EXTENSIBLE), or the fact chunk's sample count for other
//   encodings; a data size of 0 or 0xFFFFFFFF (a writer that never finished) means up to the end, and so
//   does one the file outgrows by more than kMetadataAllowance.
// - FLAC (after an ID3v2 tag, if any): STREAMINFO's total samples over its sample rate.
// None when the file is none of these (another container, an Ogg stream of another codec, a WAV in an
// encoding without a fact chunk, a FLAC that does not state its sample count or holds more audio than it
// states): another probe has its turn.
// A metadata_error when it is one of these but cut short or inconsistent, including a stated length the
// file is too small to hold. Blocks on file I/O; any thread.
std::optional<Result<double>> header_duration(const std::filesystem::path& path);

}  // namespace vellorand::audio
