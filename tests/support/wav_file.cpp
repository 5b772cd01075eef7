/*
 * Writes 16-bit samples to a sound file in one call and closes it, so the file is complete when
 * the path is returned.
 */
#include "support/wav_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

namespace vellorand::testing {

std::filesystem::path write_wav(const std::filesystem::path& path, int rate, int channels, int format,
                                const std::vector<short>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  // EXPECT records the failure but does not stop the function, so the null handle must be turned
  // away here.
  if (file == nullptr) return path;
  // libsndfile counts frames here, not samples: 6 samples in 2 channels are 3 frames. The channel
  // count must not be zero.
  sf_writef_short(file, interleaved.data(),
                  static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
  sf_close(file);
  return path;
}

}  // namespace vellorand::testing
