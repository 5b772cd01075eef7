// The shell of the program's own start: the platform's desktop shell, with real windows, tray, dialogs
// and notifications (the Win32 shell on Windows); on a system without one, the headless shell.
#pragma once

#include <memory>

#include "shell/headless_shell.h"

namespace vellorand::shell {

// `options` as for the headless shell; a desktop shell reads its monitors from the system and ignores
// `options.monitors`.
std::unique_ptr<ProgramShell> make_desktop_shell(HeadlessShellOptions options);

}  // namespace vellorand::shell
