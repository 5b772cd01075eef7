// The platform's half of probe_audio_duration (audio/duration_probe.h): every container but a plain WAV.
// libavformat on Linux (container_duration_posix.cpp), Media Foundation on Windows
// (container_duration_win32.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorand::audio {

inline Err metadata_error(std::string_view reason) {
  return Err{"audio metadata error: " + std::string(reason)};
}

// The duration in seconds of the default audio track, or a metadata_error. Blocks on file I/O; any thread.
Result<double> container_duration(const std::filesystem::path& path);

// What probe_audio_duration asks once a file is not a plain WAV: first the Ogg, WAV and FLAC headers
// (audio/header_duration.h), as Windows may have no Ogg handler at all and libavformat misreads Ogg
// Vorbis; then container_duration on Linux, whose packet scan measures a plain MP3 itself, and on Windows
// the MPEG frame walk (audio/mpeg_audio_frames.h) first, as Media Foundation only guesses such a file's
// length from its bit rate.
Result<double> probe_container_duration(const std::filesystem::path& path);

}  // namespace vellorand::audio
