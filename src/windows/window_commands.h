// The page's commands on the shell's two windows: bringing the main window forward on a section, and
// showing, hiding, reloading, dragging and centring the badge. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "command_registry/command_registry.h"
#include "settings/store.h"
#include "shell/shell.h"

namespace vellorand::windows {

// Command `focus_main_window`: un-minimised, shown and focused; `tray_navigate` with the section when one
// is given.
Result<void> focus_main_window(shell::Shell& shell, const std::optional<std::string>& section);

// Command `set_badge_visible`: shown without taking the focus, or hidden.
Result<void> set_badge_visible(shell::Shell& shell, bool visible);

// Command `badge_reload`.
Result<void> badge_reload(shell::Shell& shell);

// Command `badge_start_drag`: nothing without a badge window.
Result<void> badge_start_drag(shell::Shell& shell);

// The top-left corner that centres a window of `size` in `work_area`, in 64-bit arithmetic (division
// truncating toward zero) and clamped into the 32-bit range.
shell::PhysicalPosition centred_position(const shell::ScreenRect& work_area, shell::PhysicalSize size);

// Command `badge_center`: moves the badge to the centre of its monitor's work area, stores the position
// and shows the badge.
Result<void> badge_center(shell::Shell& shell, const std::function<settings::OpenStore()>& open_store);

// Registers the commands above; `open_store` opens the settings store the badge position is saved in.
void register_window_commands(command_registry::Registrar& r,
                              std::function<settings::OpenStore()> open_store);

}  // namespace vellorand::windows
