// Bringing the main window forward, shared by the tray, a second start and the page's own command.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace vellorand::shell {

// The page's text for a window that does not exist: "main window is unavailable".
std::string window_unavailable(std::string_view label);

// Un-minimises, shows and focuses "main" when it exists; failures are ignored.
void show_main_window(Shell& shell);

// Sends `tray_navigate` with the section (a JSON string) to every window.
Result<void> emit_tray_navigate(Shell& shell, std::string_view section);

}  // namespace vellorand::shell
