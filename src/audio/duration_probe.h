// The length of an audio file the user picked for transcription. WAV files are read through
// libsndfile and MP3 by its frame headers; every other container goes through libavformat on Linux, which
// reads only the file it is given (no protocol layer, no nested opens, audio containers only) and logs
// nothing of its own, and through Media Foundation on Windows.
//
// Blocks on file I/O; may be called from any thread, several at once.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace vellorand::audio {

// The duration in seconds, or "audio metadata error: " followed by the reason.
//
// A ".wav" or ".wave" file (any case) that libsndfile opens as WAV with a non-zero rate and channel
// count gives frames ÷ rate; an MPEG audio stream (MP3) gives the sum of its frames; anything else, a WAV
// that does not open included, goes to the platform's container reader: the default audio track's duration
// as the container states it (never a bit-rate guess), else the end of its last packet.
Result<double> probe_audio_duration(const std::filesystem::path& path);

}  // namespace vellorand::audio
