// The test program run again as a child, for the single instance, the stop requests and the restart: each
// mode plays one process of the situation and reports through its exit code and files.
#pragma once

#include <optional>

namespace vellorand::platform::win32::testing {

// The exit code of the child mode the command line's first argument names, or none when it names none.
std::optional<int> run_process_piece_child();

}  // namespace vellorand::platform::win32::testing
