// The pages inside the program's own windows, where its shell has windows that can host them (the Windows
// desktop shell, through WebView2). Elsewhere, and under --headless, the pages are served by the loopback
// bridge to a browser and this does nothing.
#pragma once

#include "platform/platform.h"
#include "shell/shell.h"
#include "startup/startup.h"

namespace vellorand::startup {

// Main thread, from set-up, once the commands are registered. Returns at once; a failure is logged and
// leaves the windows with their native notice.
void open_window_pages(shell::Shell& shell, const SetupInputs& inputs, const platform::Platform& platform);

}  // namespace vellorand::startup
