/*
 * Puts the program's icon in the notification area and turns what the user does there into calls
 * on the shell. build_tray fills in one icon, with labels picked by the stored locale, and hands
 * it over with two callbacks that lead to the two event handlers. A left click shows the main
 * window; a menu choice shows it and then sends it a section, or exits.
 */
#include "startup/tray.h"

#include "base/log.h"
#include "settings/setting_groups.h"
#include "shell/main_window.h"
#include "startup/window_events.h"

namespace vellorand::startup {

const TrayLabels& tray_labels(std::string_view locale) {
  // Function-local statics live until the program ends, so the returned reference stays valid
  // after the call.
  static const TrayLabels fr{"Ouvrir Vellorand", "Préférences", "Historique", "Quitter Vellorand"};
  static const TrayLabels en{"Open Vellorand", "Preferences", "History", "Quit Vellorand"};
  static const TrayLabels de{"Vellorand öffnen", "Präferenzen", "Verlauf", "Vellorand beenden"};
  static const TrayLabels nl{"Vellorand openen", "Voorkeuren", "Geschiedenis", "Vellorand afsluiten"};
  if (locale == "nl") return nl;
  if (locale == "de") return de;
  if (locale == "en") return en;
  return fr;
}

Result<void> build_tray(shell::Shell& shell, const settings::OpenStore& store, bool dev) {
  const TrayLabels& labels = tray_labels(settings::load_ui_locale(store));
  using shell::MenuEntry;
  shell::TrayIcon icon;
  icon.menu = {
      {MenuEntry::Kind::Item, "tray_open", labels.open, true, std::nullopt},
      {MenuEntry::Kind::Item, "tray_settings", labels.settings, true, std::nullopt},
      {MenuEntry::Kind::Item, "tray_history", labels.history, true, std::nullopt},
      {MenuEntry::Kind::Separator, "", "", true, std::nullopt},
      {MenuEntry::Kind::Item, "tray_quit", labels.quit, true, std::nullopt},
  };
  icon.icon = shell.default_window_icon();
  icon.tooltip = dev ? "Vellorand (dev)" : "Vellorand";
  icon.show_menu_on_left_click = false;
  // Both callbacks hold the shell by reference, so the shell must outlive the icon it is given.
  icon.on_menu_event = [&shell](const std::string& id) { on_tray_menu_event(shell, id); };
  icon.on_icon_event = [&shell](const shell::TrayIconEvent& event) { on_tray_icon_event(shell, event); };
  auto registered = shell.set_tray(std::move(icon));
  if (!registered.ok()) log::get("app_lib")->warn("Tray icon init failed: {}", registered.error());
  return {};
}

void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event) {
  // Acts on the release alone, so pressing and releasing the left button shows the window once.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::TrayIconEvent::Button::Left &&
      event.state == shell::TrayIconEvent::ButtonState::Up) {
    shell::show_main_window(shell);
  }
}

void on_tray_menu_event(shell::Shell& shell, const std::string& item_id) {
  const char* section = nullptr;
  if (item_id == "tray_open") section = "accueil";
  if (item_id == "tray_settings") section = "avance";
  if (item_id == "tray_history") section = "historique";
  if (section != nullptr) {
    // Shown first, since navigate_main_window sends nothing while no main window exists. For
    // example, "tray_history" shows the window and then sends "historique"; an unknown id leaves
    // section null and does nothing.
    shell::show_main_window(shell);
    navigate_main_window(shell, section);
  } else if (item_id == "tray_quit") {
    shell.exit(0);
  }
}

void navigate_main_window(shell::Shell& shell, std::string_view section) {
  if (shell.has_window(shell::kMainLabel)) (void)shell::emit_tray_navigate(shell, section);
}

}  // namespace vellorand::startup
