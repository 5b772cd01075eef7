#include "shell/window_place.h"

#include <gtest/gtest.h>

namespace vellorand::shell {
namespace {

// A 1920x1080 primary monitor with its taskbar at the bottom, and a 1280x1024 one to its left.
const std::vector<ScreenRect> kTwoMonitors = {{0, 0, 1920, 1040}, {-1280, 0, 1280, 984}};

TEST(WindowPlace, AStoredPlaceIsUsedOnlyWhereTheNeededPartIsOnAWorkArea) {
  const PlaceNeed title_bar = title_bar_need(1.0);
  const struct {
    const char* what;
    ScreenRect window;
    PlaceNeed need;
    bool usable;
  } cases[] = {
      {"badge on the primary monitor", {1600, 900, 220, 60}, kWholeWindow, true},
      {"badge on the left monitor", {-1200, 40, 220, 60}, kWholeWindow, true},
      {"badge in the primary's top-left corner", {0, 0, 220, 60}, kWholeWindow, true},
      {"badge stored off every monitor (one unplugged)", {5000, -3000, 220, 60}, kWholeWindow, false},
      {"badge half below the work area (over the taskbar)", {1600, 1010, 220, 60}, kWholeWindow, false},
      {"badge across the two monitors", {-100, 400, 220, 60}, kWholeWindow, false},
      {"badge one pixel off the right edge", {1701, 400, 220, 60}, kWholeWindow, false},
      {"main window centred", {420, 160, 1080, 720}, title_bar, true},
      {"main window with its title bar above the screen", {420, -690, 1080, 720}, title_bar, false},
      {"main window with its title bar just under the top", {420, 0, 1080, 720}, title_bar, true},
      {"main window mostly off the right edge, 100 pixels of its bar left",
       {1820, 200, 1080, 720},
       title_bar,
       true},
      {"main window with 99 pixels of its bar on the screen", {1821, 200, 1080, 720}, title_bar, false},
      {"main window lower half off the screen: its bar is what counts",
       {420, 900, 1080, 720},
       title_bar,
       true},
      {"main window whose bar is under the work area", {420, 1030, 1080, 720}, title_bar, false},
      {"main window on the left monitor", {-1100, 100, 1080, 720}, title_bar, true},
      {"a window narrower than the grab width, whole bar on screen", {10, 10, 80, 40}, title_bar, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(place_is_usable(c.window, c.need, kTwoMonitors), c.usable);
  }
  EXPECT_FALSE(place_is_usable({0, 0, 220, 60}, kWholeWindow, {})) << "no monitor at all";
}

TEST(WindowPlace, TheTitleBarGrowsWithTheScale) {
  EXPECT_EQ(title_bar_need(1.0).height, 30u);
  EXPECT_EQ(title_bar_need(1.0).width, 100u);
  EXPECT_EQ(title_bar_need(1.5).height, 45u);
  EXPECT_EQ(title_bar_need(1.5).width, 150u);
  // At 150 % a bar 120 pixels across on the screen is too little to grab.
  EXPECT_TRUE(place_is_usable({1800, 100, 1620, 1080}, title_bar_need(1.0), kTwoMonitors));
  EXPECT_FALSE(place_is_usable({1800, 100, 1620, 1080}, title_bar_need(1.5), kTwoMonitors));
}

TEST(WindowPlace, WorkAreasAreTheMonitorsOwn) {
  const std::vector<Monitor> monitors = {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                         {"B", {1920, 0, 1280, 1024}, {1920, 30, 1280, 994}, 1.25}};
  EXPECT_EQ(work_areas_of(monitors), (std::vector<ScreenRect>{{0, 0, 1920, 1040}, {1920, 30, 1280, 994}}));
}

}  // namespace
}  // namespace vellorand::shell
