/*
 * Feeds level summaries at chosen times to a single history, which remembers them per device. The
 * order of the calls therefore matters: each expected result, a notice name or nothing, depends on
 * the records before it.
 */
#include "audio/mic_notices.h"

#include <gtest/gtest.h>

namespace vellorand::audio {
namespace {

using namespace std::chrono_literals;

TEST(MicNotices, RaisedOnTheThirdMatchingRecordingOncePerDay) {
  MicNoticeHistory history;
  const Clock::SteadyTime t0{};
  const AudioLevelSummary low{-45.0f, -60.0f, -20.0f, 0.0f, 100};
  const AudioLevelSummary short_low{-45.0f, -60.0f, -20.0f, 0.0f, 99};
  EXPECT_EQ(history.record("mic", low, t0), std::nullopt);
  EXPECT_EQ(history.record("mic", short_low, t0), std::nullopt);  // too few frames: not counted
  EXPECT_EQ(history.record("mic", low, t0), std::nullopt);
  EXPECT_EQ(history.record("other", low, t0), std::nullopt);  // per device
  EXPECT_EQ(history.record("mic", low, t0 + 1s), "mic_level_low");
  EXPECT_EQ(history.record("mic", low, t0 + 2s), std::nullopt);  // within a day
  // Exactly 86,400 s after the notice at t0 + 1s, so one full day is already enough.
  EXPECT_EQ(history.record("mic", low, t0 + 86401s), "mic_level_low");

  const AudioLevelSummary edge{-10.0f, -60.0f, -1.0f, 0.001f, 500};
  const AudioLevelSummary clipped{-10.0f, -60.0f, -1.0f, 0.0011f, 500};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(history.record("loud", edge, t0), std::nullopt);
  // A ratio of 0.001 does not count but 0.0011 does. After the third clipped one, the last five
  // are two `edge` and three `clipped`.
  EXPECT_EQ(history.record("loud", clipped, t0), std::nullopt);
  EXPECT_EQ(history.record("loud", clipped, t0), std::nullopt);
  EXPECT_EQ(history.record("loud", clipped, t0), "mic_clipping");  // three of the last five
}

}  // namespace
}  // namespace vellorand::audio
