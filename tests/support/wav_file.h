// WAV files written by tests through libsndfile.
#pragma once

#include <filesystem>
#include <vector>

namespace vellorand::testing {

// Writes `interleaved` samples (channels × frames) in `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...)
// and returns `path`; a failure to write fails the calling test.
std::filesystem::path write_wav(const std::filesystem::path& path, int rate, int channels, int format,
                                const std::vector<short>& interleaved);

}  // namespace vellorand::testing
