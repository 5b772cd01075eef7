// The length of an MPEG audio file (MP3, MP2) by its frames. A plain MP3 states no length of its own (no
// Xing, Info or VBRI header counts its frames), and both libavformat and Media Foundation then guess one from
// the bit rate and the file size: trailing silence, tags or junk make that guess seconds long. Walking the
// frame headers reads only four bytes per frame, the same on every platform.
#pragma once

#include <filesystem>
#include <optional>

namespace vellorand::audio {

// The summed length in seconds of the frames of an MPEG audio stream that starts the file (after an ID3v2
// tag, if any) with two frames in a row; none when the file is not such a stream (the container probe then
// has its turn). A Xing/Info/VBRI frame is not counted; the walk resynchronises over junk between frames and
// ends at the last complete frame. Blocks on file I/O; any thread.
std::optional<double> mpeg_audio_duration(const std::filesystem::path& path);

}  // namespace vellorand::audio
