// The program's start: every start-up step over the program's shell, whose event loop then runs until
// the program asks it to end or the process is asked to stop (SIGINT or SIGTERM, a console stop or the
// end of the session; exit code 0). The shell is the platform's desktop shell (real windows on
// Windows), or with "--headless" the headless shell (windows as state, the pages on the loopback
// bridge only). "--vellorand-exit-after-setup" ends the loop as soon as set-up is done (tests use it).
#pragma once

namespace vellorand::startup {

inline constexpr const char* kExitAfterSetupOption = "--vellorand-exit-after-setup";
inline constexpr const char* kHeadlessOption = "--headless";

// main().
int run_program_start();

}  // namespace vellorand::startup
