// The document scan: the whole text of the document the user works in (the focused control of the
// foreground window, or of a given window), capped at 120,000 characters, for the service's document
// memory. It reads the Win32 text of an edit control and, always, the UI Automation document range or
// value (a PowerShell script when UI Automation cannot be set up), and keeps the longer result.
//
// capture_document_scan blocks and never fails; like the context snapshot it initialises COM on the
// calling thread for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "context_capture/window_access.h"

namespace vellorand::context_capture {

// The longest text a scan keeps, in characters (UTF-16 units in the PowerShell script).
inline constexpr size_t kDocumentScanMaxChars = 120000;

struct DocumentScanSnapshot {
  std::string captured_at;            // "capturedAt": RFC 3339 UTC
  json::Json foreground_window;       // "foregroundWindow": as in the context snapshot
  json::Json focused_control;         // "focusedControl": hwnd, title, className, caretHwnd
  bool available = false;             // "available"
  std::optional<std::string> source;  // "source"
  std::uint64_t char_count = 0;       // "charCount": characters of `text`, at most 120,000
  bool truncated = false;             // "truncated"
  std::optional<std::string> text;    // "text"
  std::optional<std::string> reason;  // "reason"
};

// The record as a map (sorted keys), as the command replies and the refresh request send it.
json::Json to_json(const DocumentScanSnapshot& scan);

// A missing or zero target means the foreground window.
DocumentScanSnapshot capture_document_scan(const DesktopAccess& access, Clock& clock,
                                           std::optional<WindowHandle> target);

// debug_capture_document_scan: the remembered insertion target (read under its lock; "lock" when
// poisoned), or the foreground window when none is remembered.
Result<json::Json> debug_capture_document_scan(const DesktopAccess& access, Clock& clock,
                                               Guarded<std::optional<WindowHandle>>& remembered_target);

}  // namespace vellorand::context_capture
