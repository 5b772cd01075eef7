#include "startup/tray.h"

#include <gtest/gtest.h>

#include "shell/headless_shell.h"
#include "startup/window_events.h"
#include "support/log_capture.h"
#include "support/store_file.h"

namespace vellorand {
namespace {

using shell::HeadlessShell;
using shell::MenuEntry;
using shell::TrayIconEvent;

shell::HeadlessShellOptions no_bridge() {
  shell::HeadlessShellOptions o;
  o.serve_ipc = false;
  return o;
}

std::vector<std::string> drain(const std::shared_ptr<shell::EventHub::Subscription>& sub) {
  std::vector<std::string> out;
  while (auto m = sub->next(std::chrono::milliseconds(0)))
    out.push_back(m->event + "=" + json::to_text(m->payload));
  return out;
}

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() : shell(no_bridge()) { shell.create_windows(); }

  std::vector<std::string> menu_texts() {
    std::vector<std::string> out;
    const auto tray = shell.tray().value();
    for (const auto& e : tray.icon.menu) out.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.text);
    return out;
  }

  testing::StoreFile store;
  HeadlessShell shell;
};

TEST_F(TrayTest, MenuIsInTheStoredLanguage) {
  const std::vector<std::pair<std::optional<json::Json>, std::vector<std::string>>> cases = {
      {std::nullopt, {"Ouvrir Vellorand", "Préférences", "Historique", "-", "Quitter Vellorand"}},
      {"fr", {"Ouvrir Vellorand", "Préférences", "Historique", "-", "Quitter Vellorand"}},
      {"en", {"Open Vellorand", "Preferences", "History", "-", "Quit Vellorand"}},
      {"DE", {"Vellorand öffnen", "Präferenzen", "Verlauf", "-", "Vellorand beenden"}},
      {"de ", {"Ouvrir Vellorand", "Préférences", "Historique", "-", "Quitter Vellorand"}},
      {"nl", {"Vellorand openen", "Voorkeuren", "Geschiedenis", "-", "Vellorand afsluiten"}},
      {7, {"Ouvrir Vellorand", "Préférences", "Historique", "-", "Quitter Vellorand"}},
  };
  for (const auto& [locale, texts] : cases) {
    SCOPED_TRACE(locale ? locale->dump() : "missing");
    store.restart(locale ? json::Json{{"ui_locale", *locale}} : json::Json::object());
    ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
    EXPECT_EQ(menu_texts(), texts);
  }
}

TEST_F(TrayTest, MenuEntriesIconAndTooltip) {
  ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  auto tray = shell.tray().value();
  std::vector<std::string> ids;
  for (const auto& e : tray.icon.menu) {
    ids.push_back(e.id);
    EXPECT_TRUE(e.enabled);
    EXPECT_FALSE(e.accelerator.has_value());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"tray_open", "tray_settings", "tray_history", "", "tray_quit"}));
  EXPECT_EQ(tray.icon.menu[3].kind, MenuEntry::Kind::Separator);
  EXPECT_FALSE(tray.icon.show_menu_on_left_click);
  EXPECT_EQ(tray.icon.tooltip, "Vellorand");

  ASSERT_TRUE(startup::build_tray(shell, store.open(), true).ok());
  EXPECT_EQ(shell.tray()->icon.tooltip, "Vellorand (dev)");
}

TEST_F(TrayTest, LeftClickShowsMainWithoutMenuOrNavigation) {
  ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  auto main_events = shell.hub().subscribe("main");
  ASSERT_TRUE(shell.hide("main").ok());

  shell.tray_icon_event(
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Down});
  EXPECT_FALSE(shell.window("main")->visible);  // a press alone does nothing
  shell.tray_icon_event(
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up});
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_FALSE(shell.tray()->menu_open);
  EXPECT_TRUE(drain(main_events).empty());
}

TEST_F(TrayTest, RightClickOpensTheMenuWithoutShowingMain) {
  ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  ASSERT_TRUE(shell.hide("main").ok());
  shell.tray_icon_event(
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, TrayIconEvent::ButtonState::Up});
  EXPECT_TRUE(shell.tray()->menu_open);
  EXPECT_FALSE(shell.window("main")->visible);
  shell.tray_icon_event(
      {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up});
  EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(TrayTest, SectionItemsShowMainAndNavigateEveryWindow) {
  ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  auto main_events = shell.hub().subscribe("main");
  auto badge_events = shell.hub().subscribe("badge");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tray_open", "accueil"}, {"tray_settings", "avance"}, {"tray_history", "historique"}};
  for (const auto& [item, section] : cases) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(shell.hide("main").ok());
    shell.tray_menu_choose(item);
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_TRUE(shell.window("main")->focused);
    const std::vector<std::string> expected = {"tray_navigate=\"" + section + "\""};
    EXPECT_EQ(drain(main_events), expected);
    EXPECT_EQ(drain(badge_events), expected);
  }
  shell.tray_menu_choose("tray_unknown");
  EXPECT_TRUE(drain(main_events).empty());
  EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(TrayTest, QuitExitsWithZeroEvenWithMainHidden) {
  ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  ASSERT_TRUE(shell.hide("main").ok());
  shell.tray_menu_choose("tray_quit");
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(TrayTest, WithoutMainWindowNavigationDoesNothingAndQuitStillWorks) {
  testing::StoreFile closing;
  closing.write({{"close_to_tray", false}});
  startup::install_window_event_handler(shell, closing.opener());
  ASSERT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  auto badge_events = shell.hub().subscribe("badge");
  shell.user_close("main");
  ASSERT_FALSE(shell.has_window("main"));

  shell.tray_menu_choose("tray_settings");
  EXPECT_TRUE(drain(badge_events).empty());
  shell.tray_menu_choose("tray_quit");
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(TrayTest, AnIconThatCannotBeCreatedIsLoggedAndSetUpGoesOn) {
  testing::LogCapture logs;
  shell.fail_tray_with("no notification area");
  EXPECT_TRUE(startup::build_tray(shell, store.open(), false).ok());
  EXPECT_FALSE(shell.tray().has_value());
  EXPECT_TRUE(logs.contains("[WARN][app_lib] Tray icon init failed: no notification area"));
}

}  // namespace
}  // namespace vellorand
