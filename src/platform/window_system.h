// Top-level windows, focus and the processes behind them: what the program asks of user32 and kernel32
// when it remembers the insertion target, brings it back to the front and describes it for context capture.
//
// Every method may be called from any thread (the job executor, the blocking pool, the main thread); none
// blocks for long. Failures come back as Win32 reports them: a zero handle, false, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellorand::platform {

// An HWND as the program stores it (signed 64-bit, as it is written to JSON and into scripts). 0 is no
// window.
using WindowHandle = int64_t;
using ProcessId = uint32_t;
using ThreadId = uint32_t;

struct WindowThreadProcess {
  ThreadId thread_id = 0;  // 0: the handle names no window
  ProcessId process_id = 0;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// GUITHREADINFO (cbSize 72): the windows of one GUI thread that hold the focus, the caret and so on.
struct GuiThreadInfo {
  WindowHandle active = 0;
  WindowHandle focus = 0;
  WindowHandle capture = 0;
  WindowHandle menu_owner = 0;
  WindowHandle move_size = 0;
  WindowHandle caret = 0;
  Rect caret_rect;
};

enum class ShowCommand {
  Hide,            // SW_HIDE (0)
  ShowNoActivate,  // SW_SHOWNOACTIVATE (4)
  Restore,         // SW_RESTORE (9)
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // GetForegroundWindow. 0 when no window is in front.
  virtual WindowHandle foreground_window() = 0;

  // SetForegroundWindow. False when Windows refused to move the window to the front (foreground lock)
  // or the window does not exist.
  virtual bool set_foreground_window(WindowHandle window) = 0;

  // BringWindowToTop. False when the window does not exist.
  virtual bool bring_window_to_top(WindowHandle window) = 0;

  // IsIconic: true when the window is minimised. False for a window that does not exist.
  virtual bool is_iconic(WindowHandle window) = 0;

  // ShowWindow. Returns whether the window was visible before; false as well for a window that does not
  // exist.
  virtual bool show_window(WindowHandle window, ShowCommand command) = 0;

  // GetWindowThreadProcessId. Both ids 0 when the handle names no window.
  virtual WindowThreadProcess window_thread_process_id(WindowHandle window) = 0;

  // GetGUIThreadInfo for a thread id. None when the call fails (no such GUI thread).
  virtual std::optional<GuiThreadInfo> gui_thread_info(ThreadId thread) = 0;

  // GetClassNameW into a 256-unit buffer, decoded from UTF-16 with unpaired surrogates replaced (U+FFFD).
  // Empty text when the call fails. Not trimmed.
  virtual std::string class_name(WindowHandle window) = 0;

  // GetWindowTextW into a 512-unit buffer, decoded as class_name. Empty text when the call fails.
  virtual std::string window_text(WindowHandle window) = 0;

  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, no inheritance) + QueryFullProcessImageNameW (flags 0,
  // 512 units) + CloseHandle: the full image path, decoded as class_name. None when the process cannot be
  // opened or queried (an elevated process, a process that ended).
  virtual std::optional<std::string> process_image_path(ProcessId process) = 0;

  // GetKeyboardLayout(0) of the calling thread: the HKL as a number.
  virtual uint64_t keyboard_layout() = 0;
};

}  // namespace vellorand::platform
