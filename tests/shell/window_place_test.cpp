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

TEST(WindowPlace, AWindowIsFittedOntoTheWorkAreaItIsOn) {
  // 1920x1080 at 150 % with its taskbar: the main window (1620x1080 client) and its minimum (1410x930),
  // each with a frame of 16x39; the badge's pill and context panel (330x90, 585x780).
  const ScreenRect work = {0, 0, 1920, 1032};
  const PhysicalSize main_minimum = {1426, 969};
  const struct {
    const char* what;
    ScreenRect window;
    PhysicalSize minimum;
    ScreenRect fitted;
  } cases[] = {
      {"main window centred at creation, taller than the work area",
       {142, 0, 1636, 1119},
       main_minimum,
       {142, 0, 1636, 1032}},
      {"a place saved on a larger screen", {100, 400, 2400, 1500}, main_minimum, {0, 0, 1920, 1032}},
      {"a place from a larger screen, lower down",
       {300, 383, 1636, 1119},
       main_minimum,
       {284, 0, 1636, 1032}},
      {"a place that fits stays", {60, 40, 1500, 980}, main_minimum, {60, 40, 1500, 980}},
      {"the badge's panel grown down from its default place",
       {1565, 852, 585, 780},
       {585, 780},
       {1335, 252, 585, 780}},
      {"the badge's error notice", {1565, 852, 645, 405}, {645, 405}, {1275, 627, 645, 405}},
      {"the badge's pill where it was put", {1565, 852, 330, 90}, {330, 90}, {1565, 852, 330, 90}},
      {"a badge larger than the area keeps its corner on it",
       {900, 900, 700, 1200},
       {700, 1200},
       {900, 0, 700, 1200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenRect fitted = fit_on_work_area(c.window, c.minimum, work);
    EXPECT_EQ(fitted, c.fitted) << fitted.x << "," << fitted.y << " " << fitted.width << "x" << fitted.height;
  }
  // Not even the minimum fits a 1280x760 work area: the title bar stays on it.
  EXPECT_EQ(fit_on_work_area({-50, 20, 1426, 969}, main_minimum, {0, 0, 1280, 760}),
            (ScreenRect{0, 0, 1426, 969}));
  // On a second monitor to the left, at negative coordinates.
  EXPECT_EQ(fit_on_work_area({-300, 700, 585, 780}, {585, 780}, {-1280, 0, 1280, 984}),
            (ScreenRect{-585, 204, 585, 780}));
  // The area the title bar is on is the one to fit to.
  EXPECT_EQ(area_holding({-1100, 100, 1080, 720}, title_bar_need(1.0), kTwoMonitors),
            (std::optional<ScreenRect>{kTwoMonitors[1]}));
  EXPECT_EQ(area_holding({420, -690, 1080, 720}, title_bar_need(1.0), kTwoMonitors), std::nullopt);
}

TEST(WindowPlace, WorkAreasAreTheMonitorsOwn) {
  const std::vector<Monitor> monitors = {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                         {"B", {1920, 0, 1280, 1024}, {1920, 30, 1280, 994}, 1.25}};
  EXPECT_EQ(work_areas_of(monitors), (std::vector<ScreenRect>{{0, 0, 1920, 1040}, {1920, 30, 1280, 994}}));
}

}  // namespace
}  // namespace vellorand::shell
