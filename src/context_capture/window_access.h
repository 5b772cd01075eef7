// Reading the foreground application, shared by the context snapshot and the document scan: Win32 window
// queries and edit-control messages bounded by a time-out, the windows worth inspecting, COM set-up and
// the choice of a UI Automation element, the runner of the built-in PowerShell scripts, and three text
// helpers.
//
// Everything here blocks (at most 150 ms per window message, at most kPowerShellTimeLimit per script),
// keeps no state and never reports an error: a failure is none, empty text, false or the failure object.
// Any thread may call these; COM objects stay on the thread that made them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.h"
#include "context_capture/edit_selection.h"
#include "platform/keyboard_input.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/ui_automation.h"
#include "platform/window_messages.h"
#include "platform/window_system.h"

namespace vellorand::context_capture {

using platform::WindowHandle;

// The facilities the context readers use, taken from the platform once (the keyboard only to bring a
// target to the front).
struct DesktopAccess {
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<platform::WindowMessages> messages;
  std::shared_ptr<platform::UiAutomation> ui_automation;
  std::shared_ptr<platform::ProcessRunner> processes;
  std::shared_ptr<platform::KeyboardInput> keyboard;

  static DesktopAccess from(const platform::Platform& platform);
};

// SendMessageTimeoutW's time-out (with SMTO_ABORTIFHUNG) for every window message sent here.
inline constexpr std::chrono::milliseconds kMessageTimeout{150};
// The longest a PowerShell script may run before it is ended.
inline constexpr std::chrono::seconds kPowerShellTimeLimit{10};
inline constexpr std::string_view kNoAutomationElement = "No automation element";
inline constexpr std::string_view kInvalidPowerShellJson = "Invalid PowerShell JSON";

// {"available": false, "reason": reason}.
json::Json failure_object(std::string_view reason);

// One entry of the list of places to inspect: a window, or the element that has the keyboard focus.
struct CandidateEntry {
  std::optional<WindowHandle> window;  // none: the focused-element entry

  static CandidateEntry focused_element() { return {}; }
  bool operator==(const CandidateEntry&) const = default;
};

// EM_EXGETSEL (wparam 0, a CHARRANGE) and EM_GETSEL (two DWORDs) through SendMessageTimeoutW: the range,
// none when the message was not sent.
std::optional<SelectionRange> send_ex_get_sel(platform::WindowMessages& messages, WindowHandle window);
std::optional<SelectionRange> send_get_sel(platform::WindowMessages& messages, WindowHandle window);

// GetClassNameW / GetWindowTextW, trimmed of white space at both ends; empty text on failure.
std::string window_class_name(platform::WindowSystem& windows, WindowHandle window);
std::string window_title(platform::WindowSystem& windows, WindowHandle window);
// The file name of the image of the window's process; none when the process id is 0, the process cannot
// be opened or queried, or the path has no last component.
std::optional<std::string> window_process_name(platform::WindowSystem& windows, WindowHandle window);

// "edit", "richedit20w", "richedit50w", "richeditd2dpt", "richedit" or any class beginning with "richedit",
// after trimming and ASCII lower-casing.
bool is_edit_window_class(std::string_view class_name);

// WM_GETTEXTLENGTH then WM_GETTEXT with a buffer of length + 1 units: the whole text; none when a message
// was not sent (or the length is negative).
std::optional<std::string> read_window_text(platform::WindowMessages& messages, WindowHandle window);

// The whole text of a window of an edit class; none when the class is another, the text cannot be read
// or it is empty.
std::optional<std::string> read_edit_window_text(const DesktopAccess& access, WindowHandle window);

// The focus, caret and target windows (each when not 0 and not listed yet), then the focused element.
std::vector<CandidateEntry> candidate_windows(WindowHandle target, WindowHandle focus, WindowHandle caret);

// The text's white-space runs (Unicode) collapsed to single spaces, the ends dropped, cut to its first
// `limit` characters; none when nothing is left.
std::optional<std::string> bstr_to_limited_string(std::string_view text, size_t limit);
// The first n characters (Unicode scalar values) of the text.
std::string take_chars(std::string_view text, size_t n);
// Number of characters (Unicode scalar values).
size_t char_count(std::string_view text);

// CoInitializeEx(COINIT_MULTITHREADED): available and whether the caller must uninitialise.
platform::ComInit init_com_multithreaded(platform::UiAutomation& automation);

// ElementFromHandle for a window entry with a non-zero handle, else (or when that gives nothing) the
// focused element; null when neither gives one.
std::unique_ptr<platform::UiaElement> element_for_candidate(platform::UiaClient& client,
                                                            const CandidateEntry& entry);

// UI Automation for one capture: COM for the call, the automation object, then the element of each
// candidate in turn (released after its visit) until `visit` returns true. False, with nothing visited,
// when COM or the automation object is not available. Every object is gone before COM is uninitialised.
bool visit_uia_elements(platform::UiAutomation& automation, const std::vector<CandidateEntry>& candidates,
                        const std::function<bool(platform::UiaElement&)>& visit);

// Runs the script with "powershell.exe -NoProfile -NonInteractive -Command <script>" (no window, output
// captured, ended after kPowerShellTimeLimit): its standard output as one JSON value, or the failure object
// with the start error's text, the trimmed standard error (non-zero exit code), "PowerShell did not
// finish within 10 s" or "Invalid PowerShell JSON".
json::Json run_powershell_json(platform::ProcessRunner& runner, const std::string& script);

}  // namespace vellorand::context_capture
