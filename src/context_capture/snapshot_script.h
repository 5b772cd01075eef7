// The PowerShell script the context snapshot falls back on when UI Automation cannot be set up in
// process: it reads one element through the .NET UI Automation client and prints it as one compressed
// JSON object with the members of a snapshot candidate (or the "No automation element" failure object).
#pragma once

#include <string>

#include "platform/window_system.h"

namespace vellorand::context_capture {

// The script for one candidate: the window's handle in decimal (0 for the focused element), and the
// limits of the selection and preview texts (2000), the text before the selection (24000) and after it
// (8000). Only numbers reach the script.
std::string snapshot_script(platform::WindowHandle window);

}  // namespace vellorand::context_capture
