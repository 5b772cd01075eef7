// The notification-area icon: a left click brings the main window back; the menu, in the interface
// language read once when the tray is built, opens the main window on a section or quits.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "settings/store.h"
#include "shell/shell.h"

namespace vellorand::startup {

struct TrayLabels {
  std::string open;
  std::string settings;
  std::string history;
  std::string quit;
};

// The labels for a locale as load_ui_locale gives it: "nl", "de", "en", anything else French.
const TrayLabels& tray_labels(std::string_view locale);

// Builds the icon and hands it to the shell. A failure of the icon itself is logged and set-up goes
// on without one.
Result<void> build_tray(shell::Shell& shell, const settings::OpenStore& store, bool dev);

void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::Shell& shell, const std::string& item_id);

// Sends `tray_navigate` with the section when a "main" window exists; the result is ignored.
void navigate_main_window(shell::Shell& shell, std::string_view section);

}  // namespace vellorand::startup
