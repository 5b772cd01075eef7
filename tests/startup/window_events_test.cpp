#include "startup/window_events.h"

#include <gtest/gtest.h>

#include "shell/headless_shell.h"
#include "shell/main_window.h"
#include "support/log_capture.h"
#include "support/store_file.h"

namespace vellorand {
namespace {

using shell::HeadlessShell;
using shell::HeadlessShellOptions;

HeadlessShellOptions no_bridge() {
  HeadlessShellOptions o;
  o.serve_ipc = false;
  return o;
}

class WindowEventsTest : public ::testing::Test {
 protected:
  WindowEventsTest() : shell(no_bridge()) {
    shell.create_windows();
    startup::install_window_event_handler(shell, store.opener());
  }

  bool main_visible() { return shell.window("main").value().visible; }

  testing::StoreFile store;
  HeadlessShell shell;
};

TEST_F(WindowEventsTest, ClosingMainHidesItAndShowsTheFrenchHintOnlyOnce) {
  shell.user_close("main");

  ASSERT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(main_visible());
  EXPECT_FALSE(shell.exit_code().has_value());
  auto shown = shell.headless_notifications().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Vellorand");
  EXPECT_EQ(shown[0].body, startup::tray_hint_body("fr"));
  EXPECT_EQ(store.saved("tray_hint_shown"), json::Json(true));

  ASSERT_TRUE(shell.show("main").ok());
  shell.user_close("main");
  EXPECT_FALSE(main_visible());
  EXPECT_EQ(shell.headless_notifications().shown().size(), 1u);

  // Removing the mark from the store file brings the hint back at the next start, once.
  store.restart(json::Json::object());
  shell.user_close("main");
  shell.user_close("main");
  EXPECT_EQ(shell.headless_notifications().shown().size(), 2u);
}

TEST_F(WindowEventsTest, AnotherProgramsCloseEndsTheProgramWithoutTheHint) {
  // taskkill, an installer or the session's end: the window stays for the exit to save its place.
  shell::WindowEvent request;
  request.kind = shell::WindowEvent::Kind::CloseRequested;
  request.by_user = false;
  startup::on_window_event(shell, store.opener(), "main", request);
  EXPECT_TRUE(request.close_prevented());
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(shell.headless_notifications().shown().empty());
  EXPECT_EQ(store.saved("tray_hint_shown"), std::nullopt);
}

TEST_F(WindowEventsTest, HintFollowsTheStoredLocaleLowerCasedButNotTrimmed) {
  const std::vector<std::pair<json::Json, std::string>> cases = {
      {"EN", "en"}, {" en", "fr"}, {"de", "de"}, {"nl", "nl"}, {"NL", "nl"}, {"es", "fr"}, {42, "fr"},
  };
  for (const auto& [locale, language] : cases) {
    SCOPED_TRACE(locale.dump());
    store.restart(json::Json{{"ui_locale", locale}});
    const auto before = shell.headless_notifications().shown().size();
    shell.user_close("main");
    auto shown = shell.headless_notifications().shown();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().body, startup::tray_hint_body(language));
  }
}

TEST_F(WindowEventsTest, HintTextsAreTheExactUtf8Texts) {
  EXPECT_EQ(startup::tray_hint_body("nl").size(), 121u);
  EXPECT_EQ(startup::tray_hint_body("de").size(), 128u);
  EXPECT_EQ(startup::tray_hint_body("en").size(), 115u);
  EXPECT_EQ(startup::tray_hint_body("fr").size(), 139u);
  EXPECT_NE(startup::tray_hint_body("fr").find("notification : vos"), std::string::npos);
}

TEST_F(WindowEventsTest, WithoutCloseToTrayClosingMainExitsWithZero) {
  store.write({{"close_to_tray", false}});
  shell.user_close("main");
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_TRUE(shell.headless_notifications().shown().empty());
}

TEST_F(WindowEventsTest, CloseToTrayThatIsNotABooleanCountsAsTrue) {
  store.write({{"close_to_tray", "no"}});
  shell.user_close("main");
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(main_visible());
  EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(WindowEventsTest, StoreThatCannotBeOpenedStillHidesMainWithoutAHint) {
  store.corrupt();
  shell.user_close("main");
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(main_visible());
  EXPECT_TRUE(shell.headless_notifications().shown().empty());
  EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(WindowEventsTest, HintIsMarkedShownEvenWhenTheSaveOrTheNotificationFails) {
  testing::LogCapture logs;
  shell.headless_notifications().fail_with("no notification service");
  shell.user_close("main");
  EXPECT_TRUE(logs.contains("[WARN][app_lib] Tray hint notification failed: no notification service"));
  EXPECT_EQ(store.saved("tray_hint_shown"), json::Json(true));

  // A failing save leaves the window hidden and the hint shown.
  store.restart(json::Json::object());
  ASSERT_TRUE(store.open().ok());
  store.block_saves();
  shell.headless_notifications().fail_with(std::nullopt);
  shell.user_close("main");
  EXPECT_FALSE(main_visible());
  EXPECT_EQ(shell.headless_notifications().shown().size(), 1u);
}

TEST_F(WindowEventsTest, BadgeMovesAreStoredIncludingNegativeCoordinates) {
  shell.user_move("badge", {-1700, 40});
  EXPECT_EQ(store.saved("badge_position_x"), json::Json(-1700));
  EXPECT_EQ(store.saved("badge_position_y"), json::Json(40));
  // A move by the program counts the same.
  ASSERT_TRUE(shell.set_position("badge", {850, 490}).ok());
  EXPECT_EQ(store.saved("badge_position_x"), json::Json(850));
  EXPECT_EQ(store.saved("badge_position_y"), json::Json(490));

  // Moves of the main window are not stored.
  const int opens = store.opens;
  shell.user_move("main", {5, 5});
  EXPECT_EQ(store.opens, opens);
}

TEST_F(WindowEventsTest, ClosingTheBadgeIsNotIntercepted) {
  shell.user_close("badge");
  EXPECT_FALSE(shell.has_window("badge"));
  EXPECT_EQ(store.opens, 0);
  EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(WindowEventsTest, ShowMainWindowUnminimisesShowsAndFocuses) {
  ASSERT_TRUE(shell.hide("main").ok());
  shell.user_minimize("main");
  shell::show_main_window(shell);
  auto main = shell.window("main").value();
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
}

}  // namespace
}  // namespace vellorand
