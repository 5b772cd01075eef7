// The window-state file: size, position, maximised, visible, decorations and full screen of each
// window the plug-in keeps, saved at exit and restored when the window is created.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"
#include "shell/window.h"

namespace vellorand::shell {

struct SavedWindowState {
  PhysicalSize size;
  PhysicalPosition position;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStateMap = std::map<std::string, SavedWindowState>;

// A missing file is an empty map; an unreadable or malformed one is an error (the caller logs it and
// starts from the configuration).
Result<WindowStateMap> load_window_state(const std::filesystem::path& file);
// Written atomically (temporary file and rename).
Result<void> save_window_state(const std::filesystem::path& file, const WindowStateMap& states);

}  // namespace vellorand::shell
