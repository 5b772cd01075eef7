// The PowerShell scripts the context snapshot and the document scan fall back on when UI Automation
// cannot be set up in process: each reads one element through the .NET UI Automation client and prints
// one compressed JSON object (or the "No automation element" failure object).
#pragma once

#include <string>

#include "platform/window_system.h"

namespace vellorand::context_capture {

// The script for one candidate: the window's handle in decimal (0 for the focused element), and the
// limits of the selection and preview texts (2000), the text before the selection (24000) and after it
// (8000). Only numbers reach the script.
std::string snapshot_script(platform::WindowHandle window);

// The document scan's script for one candidate: the element's whole document range (else its value),
// cut to its first 120000 UTF-16 units, as a scan result object. Only numbers reach the script.
std::string document_scan_script(platform::WindowHandle window);

}  // namespace vellorand::context_capture
