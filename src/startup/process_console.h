// Where the program's standard output and error go. On Windows the program is a window program (GUI
// subsystem) and gets no console of its own: standard handles a parent redirected (a pipe, a file) are
// used as they are; otherwise it attaches to the console of the parent that started it from a terminal,
// if any. A fatal start-up error that would reach no one there is also shown in a message box.
#pragma once

#include <string>

namespace vellorand::startup {

// Before anything is printed; main thread.
void attach_parent_console();

// The fatal message, already printed to standard error, shown to a user who cannot see it there
// (Windows, with no console and no redirected output); nothing elsewhere. Blocks until dismissed.
void show_fatal_error(const std::string& message);

}  // namespace vellorand::startup
