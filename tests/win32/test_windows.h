// Real windows the tests work on, made once on the test thread: a top-level window holding an EDIT control
// and a RichEdit control (msftedit.dll), and a second top-level window to take the focus away.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace vellorand::platform::win32::testing {

struct TestWindows {
  HWND main = nullptr;
  HWND edit = nullptr;
  HWND rich = nullptr;
  HWND other = nullptr;

  // The windows of this test program; made on first use.
  static TestWindows& get();

  // Brings the main window to the front and puts the keyboard focus into the control; false if either
  // did not hold within the wait.
  [[nodiscard]] bool focus(HWND control);

  // Handles pending messages until the condition holds or the limit passes (the system delivers input and
  // focus changes through the message queue). Returns the condition.
  static bool pump_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(60000));
};

// The control's text, through GetWindowTextW.
std::string control_text(HWND control);
void set_control_text(HWND control, const std::wstring& text);

}  // namespace vellorand::platform::win32::testing
