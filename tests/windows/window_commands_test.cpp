// The window commands on the headless shell's two windows: centring the badge on the work area, showing
// it without taking the focus, bringing the main window forward, and the texts for a missing window.
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include "support/app_commands.h"

namespace vellorand::testing {
namespace {

using json::Json;

// These tests send window commands through the shell and then read the window state, stored
// settings and emitted events to see what each command did. The fixture adds nothing to
// AppCommands, whose shell has a main and a badge window. Two plain tests stand apart from it: one
// checks the centring arithmetic directly, the other runs the commands against a registry with no
// windows.
class WindowCommands : public AppCommands {};

TEST(CentredPosition, CentresInSixtyFourBitsAndClampsToThirtyTwo) {
  struct Case {
    shell::ScreenRect area;
    shell::PhysicalSize size;
    shell::PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1920, 1040}, {220, 60}, {850, 490}},
      {{-1920, 100, 1920, 1040}, {221, 61}, {-1071, 589}},          // odd remainders truncate
      {{0, 0, 100, 100}, {301, 100}, {-100, 0}},                    // wider than the area: left of x
      {{2147483000, 0, 4294967295u, 10}, {0, 0}, {2147483647, 5}},  // beyond the 32-bit range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows::centred_position(c.area, c.size), c.expected)
        << c.area.x << "," << c.area.width << " " << c.size.width;
  }
}

TEST_F(WindowCommands, BadgeCenterMovesStoresAndShowsTheBadge) {
  ASSERT_TRUE(shell().set_size("badge", {220, 60}).ok());
  // The badge is hidden first, so that its being visible later can only come from badge_center.
  ASSERT_TRUE(call("set_badge_visible", {{"visible", false}}).ok);
  EXPECT_FALSE(shell().window("badge")->visible);

  auto centred = call("badge_center");
  ASSERT_TRUE(centred.ok) << centred.value;
  EXPECT_TRUE(centred.value.is_null());
  EXPECT_EQ(shell().window("badge")->position, (shell::PhysicalPosition{850, 490}));
  EXPECT_TRUE(shell().window("badge")->visible);
  EXPECT_EQ(stored()["badge_position_x"], 850);
  EXPECT_EQ(stored()["badge_position_y"], 490);
}

TEST_F(WindowCommands, ShowingTheBadgeLeavesTheFocusWhereItIs) {
  ASSERT_TRUE(shell().set_focus("main").ok());
  ASSERT_TRUE(call("set_badge_visible", {{"visible", false}}).ok);
  ASSERT_TRUE(call("set_badge_visible", {{"visible", true}}).ok);
  EXPECT_TRUE(shell().window("badge")->visible);
  // Focus was given to main beforehand, so a show that also activated the badge would fail both
  // focus checks.
  EXPECT_FALSE(shell().window("badge")->focused);
  EXPECT_TRUE(shell().window("main")->focused);

  ASSERT_TRUE(call("badge_reload").ok);
  ASSERT_TRUE(call("badge_start_drag").ok);
  EXPECT_EQ(shell().window("badge")->reloads, 1);
  EXPECT_EQ(shell().window("badge")->drags, 1);
}

TEST_F(WindowCommands, FocusMainWindowBringsItForwardAndNavigatesOnlyWhenASectionIsGiven) {
  ASSERT_TRUE(shell().hide("main").ok());
  shell().user_minimize("main");
  // Main is hidden, minimized and without focus, so the command has three separate states to undo.
  ASSERT_TRUE(shell().set_focus("badge").ok());
  (void)events();

  // Events from the set-up were read and dropped just above, so the emptiness check covers this
  // call alone.
  ASSERT_TRUE(call("focus_main_window").ok);
  const auto main = shell().window("main").value();
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
  EXPECT_TRUE(events().empty()) << "no section, no navigation";

  ASSERT_TRUE(call("focus_main_window", {{"section", "history"}}).ok);
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "tray_navigate");
  EXPECT_EQ(seen[0].payload, "history");
}

TEST(WindowCommandsWithoutWindows, NameTheMissingWindow) {
  CommandRegistry registry;  // windows not created
  struct Case {
    const char* command;
    Json args;
    bool ok;
    Json reply;
  };
  // Dragging is the exception: without a badge it still succeeds with a null reply, while the
  // others fail with a text naming the window.
  const std::vector<Case> cases = {
      {"focus_main_window", Json::object(), false, "main window is unavailable"},
      {"set_badge_visible", {{"visible", true}}, false, "badge window is unavailable"},
      {"badge_center", Json::object(), false, "badge window is unavailable"},
      {"badge_reload", Json::object(), false, "badge window is unavailable"},
      {"badge_start_drag", Json::object(), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = testing::call(registry.shell(), c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.reply);
  }
}

}  // namespace
}  // namespace vellorand::testing
