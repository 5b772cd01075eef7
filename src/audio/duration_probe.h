// The length of an audio file the user picked for transcription. WAV files are read through
// libsndfile; every other container goes through the platform's probe (audio/container_duration.h):
// libavformat on Linux, which reads only the file it is given (no protocol layer, no nested opens, audio
// containers only) and logs nothing of its own; the MPEG frame walk and Media Foundation on Windows. The
// Ogg, WAV and FLAC headers are read by the program itself first, on both.
//
// Blocks on file I/O; may be called from any thread, several at once.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace vellorand::audio {

// The duration in seconds, or "audio metadata error: " followed by the reason.
//
// Anything but a regular file is refused before it is opened. A ".wav" or ".wave" file (any case) that
// libsndfile opens as PCM WAV with a non-zero rate and channel count gives frames ÷ rate, the frames
// counted by the file's size when that is clearly more than the header claims; anything else, a WAV
// that does not open included, goes to the container probe (described here for libavformat): the default
// audio track's duration as the container states it (never a bit-rate guess), or the end of its last packet
// when there is no such statement or the packets run clearly longer. What a header claims never shortens the
// length.
Result<double> probe_audio_duration(const std::filesystem::path& path);

}  // namespace vellorand::audio
