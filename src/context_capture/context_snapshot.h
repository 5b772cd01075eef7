// The context snapshot: at one moment, the foreground window, the focused control and caret of its GUI
// thread, the keyboard layout and the text around the caret or selection, read natively from edit
// controls, through UI Automation, or (when UI Automation cannot be set up) through a PowerShell script.
//
// capture_context_snapshot blocks and never fails: a step that does not work leaves its member empty,
// null or absent. It initialises COM on the calling thread for the call, so run it on a thread that may
// hold COM (a blocking-pool worker, the self-test task, the dispatcher's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "context_capture/window_access.h"

namespace vellorand::context_capture {

// The snapshot record. Member objects are maps (sorted keys); the record keeps its field order.
struct ContextSnapshot {
  std::string captured_at;                    // "capturedAt": RFC 3339 UTC, taken after the text work
  std::optional<std::string> recording_mode;  // "recordingMode"
  std::string app_version;                    // "appVersion"
  json::Json foreground_window;               // "foregroundWindow"
  json::Json focused_control;                 // "focusedControl"
  json::Json keyboard;                        // "keyboard"
  json::Json ui_automation;                   // "uiAutomation": the winning candidate, text context merged
  json::Json inspection;                      // "inspection"
};

// The record in its field order (the self-test's line) and as a map with sorted keys (the command reply).
json::OrderedJson to_ordered_json(const ContextSnapshot& snapshot);
json::Json to_json(const ContextSnapshot& snapshot);

// The target and what GetGUIThreadInfo says about its thread (all zero when the call failed); the focus
// window's class name (empty when there is none).
struct WindowFocus {
  WindowHandle target = 0;
  platform::WindowThreadProcess ids;
  platform::GuiThreadInfo gui;
  std::string focus_class_name;
};
// A missing or zero target means the foreground window.
WindowFocus read_window_focus(platform::WindowSystem& windows, std::optional<WindowHandle> target);
// The candidate list of that focus data: focus, caret and target windows, then the focused element.
std::vector<CandidateEntry> candidates_of(const WindowFocus& focus);
// "foregroundWindow": the target's handle, ids, and its title, class and process name read now.
json::Json foreground_window_json(platform::WindowSystem& windows, const WindowFocus& focus);
// "focusedControl": the focus window (its title read now) and the caret window; the snapshot adds the
// menu-owner and move-size windows.
json::Json focused_control_json(platform::WindowSystem& windows, const WindowFocus& focus);

// The native text context of an edit text and its reported selection (positions in the control's own
// counting): up to 24,000 characters before and 8,000 after the selection. `source` is "em_exgetsel" or
// "em_getsel".
json::Json native_text_context(std::string_view text, SelectionRange selection, PositionCounting counting,
                               std::string_view source);
// The first edit control of the list whose text and selection can be read, as its native text context.
std::optional<json::Json> read_native_selection(const DesktopAccess& access,
                                                const std::vector<CandidateEntry>& candidates);

// The candidate object of one UI Automation element (properties, value, selection, text context).
json::Json uia_candidate(platform::UiaElement& element);

// How the candidates were read and which one won (before the native text context is merged).
struct CandidateSearch {
  json::Json best;
  uint32_t score = 0;
  std::string strategy;  // "native-ui-automation" or "powershell-ui-automation"
};
// UI Automation in process, or, when it cannot be set up, the snapshot script per candidate.
CandidateSearch search_candidates(const DesktopAccess& access, const std::vector<CandidateEntry>& candidates);

// How much usable text context a candidate (or text context) carries; see the .cpp for the parts.
uint32_t score_text_context(const json::Json& value);
// Lets the native text context take the winner's "textContext" when it scores higher (it always does
// against a UI Automation one); a winner that is not an object keeps nothing.
void merge_native_text_context(json::Json& winner, const json::Json& native);

ContextSnapshot capture_context_snapshot(const DesktopAccess& access, Clock& clock,
                                         std::optional<WindowHandle> target,
                                         std::optional<std::string> recording_mode, std::string app_version);

// The self-test's capture: the foreground window's snapshot in field order.
using SnapshotHook =
    std::function<json::OrderedJson(std::string_view recording_mode, const std::string& app_version)>;
SnapshotHook snapshot_hook(DesktopAccess access, Clock& clock);

// The remembered insertion target, read under its lock ("lock" when poisoned).
Result<std::optional<WindowHandle>> read_remembered_target(
    Guarded<std::optional<WindowHandle>>& remembered_target);

// debug_capture_context_snapshot: the remembered insertion target (read under its lock; "lock" when
// poisoned), or the foreground window when none is remembered, captured with the mode "debug".
Result<json::Json> debug_capture_context_snapshot(const DesktopAccess& access, Clock& clock,
                                                  Guarded<std::optional<WindowHandle>>& remembered_target,
                                                  const std::string& app_version);

}  // namespace vellorand::context_capture
