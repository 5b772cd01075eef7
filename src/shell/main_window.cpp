/*
 * Drives the main window through a fixed sequence of shell calls and passes the tray's section on
 * to the pages as an event.
 */
#include "shell/main_window.h"

#include <string>

namespace vellorand::shell {

std::string window_unavailable(std::string_view label) {
  return std::string(label) + " window is unavailable";
}

void show_main_window(Shell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  (void)shell.unminimize(kMainLabel);
  (void)shell.show(kMainLabel);
  (void)shell.set_focus(kMainLabel);
}

// Reports success in every case; the section is not checked here.
Result<void> emit_tray_navigate(Shell& shell, std::string_view section) {
  shell.emit("tray_navigate", json::OrderedJson(std::string(section)));
  return {};
}

}  // namespace vellorand::shell
