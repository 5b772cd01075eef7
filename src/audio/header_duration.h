// The length of an Ogg (Opus or Vorbis), WAV or FLAC file from what its own headers state, read without
// any codec library: Windows has no Media Foundation handler for Ogg unless an extension brings one, and
// Ogg/Opus is the program's default recording format. The same on every platform.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace vellorand::audio {

// - Ogg: the granule position of the last intact page of the first Opus or Vorbis stream (pages are
//   checked by their CRC, so a cut or damaged tail is passed over); Opus counts 48 kHz samples less the
//   pre-skip of its OpusHead, Vorbis samples at the rate of its identification header.
// - WAV (RIFF/WAVE): the data chunk's bytes present in the file over the fmt chunk's block size (PCM,
//   IEEE float, A-law, µ-law, also as WAVE_FORMAT_EXTENSIBLE), or the fact chunk's sample count for other
//   encodings; a data size of 0 or 0xFFFFFFFF (a writer that never finished) means up to the end.
// - FLAC (after an ID3v2 tag, if any): STREAMINFO's total samples over its sample rate.
// None when the file is none of these (another container, an Ogg stream of another codec, a WAV in an
// encoding without a fact chunk, a FLAC that does not state its sample count): another probe has its turn.
// A metadata_error when it is one of these but cut short or inconsistent, including a stated length the
// file is too small to hold. Blocks on file I/O; any thread.
std::optional<Result<double>> header_duration(const std::filesystem::path& path);

}  // namespace vellorand::audio
