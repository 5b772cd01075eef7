// The program's start on this machine: every start-up step over the headless shell (the simulated
// desktop, the pages on the loopback bridge), whose event loop then runs until the program asks it to
// end or the process receives SIGINT or SIGTERM (exit code 0). "--vellorand-exit-after-setup" ends the
// loop as soon as set-up is done (tests use it).
#pragma once

namespace vellorand::startup {

inline constexpr const char* kExitAfterSetupOption = "--vellorand-exit-after-setup";

// main().
int run_headless_start();

}  // namespace vellorand::startup
