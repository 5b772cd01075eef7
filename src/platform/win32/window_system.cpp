/*
 * Answers questions about windows and their processes by thin calls to user32 and kernel32.
 * Handles are converted from the stored integer on the way in and back on the way out, and UTF-16
 * text goes through narrow. No state is kept between calls, so an answer can be out of date as
 * soon as it returns.
 */
#include <windows.h>

#include "platform/win32/desktop.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace vellorand::platform::win32 {
namespace {

// The two window sizes count the terminator, so a title yields at most 511 units and a longer one
// is cut off.
constexpr int kClassNameUnits = 256;
constexpr int kWindowTextUnits = 512;
// Unlike a title, a path that does not fit is not cut: the query fails and the caller gets none.
constexpr DWORD kImagePathUnits = 512;

int show_command(ShowCommand command) {
  switch (command) {
    case ShowCommand::Hide:
      return SW_HIDE;
    case ShowCommand::ShowNoActivate:
      return SW_SHOWNOACTIVATE;
    case ShowCommand::Restore:
      return SW_RESTORE;
  }
  // Reached only by a value outside the enumeration; it shows the window without activating it, so
  // focus stays where it is.
  return SW_SHOWNOACTIVATE;
}

}  // namespace

WindowHandle Win32WindowSystem::foreground_window() {
  return from_hwnd(GetForegroundWindow());
}

bool Win32WindowSystem::set_foreground_window(WindowHandle window) {
  return SetForegroundWindow(to_hwnd(window)) != FALSE;
}

bool Win32WindowSystem::bring_window_to_top(WindowHandle window) {
  return BringWindowToTop(to_hwnd(window)) != FALSE;
}

bool Win32WindowSystem::is_iconic(WindowHandle window) {
  return IsIconic(to_hwnd(window)) != FALSE;
}

bool Win32WindowSystem::show_window(WindowHandle window, ShowCommand command) {
  return ShowWindow(to_hwnd(window), show_command(command)) != FALSE;
}

WindowThreadProcess Win32WindowSystem::window_thread_process_id(WindowHandle window) {
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(to_hwnd(window), &process);
  // The process id means nothing when the thread id is 0, so both are returned as 0.
  if (thread == 0) return {};
  return WindowThreadProcess{thread, process};
}

std::optional<GuiThreadInfo> Win32WindowSystem::gui_thread_info(ThreadId thread) {
  GUITHREADINFO info{};
  // Windows checks the size to recognise the structure and fails the call if it is not set first.
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info)) return std::nullopt;
  GuiThreadInfo out;
  out.active = from_hwnd(info.hwndActive);
  out.focus = from_hwnd(info.hwndFocus);
  out.capture = from_hwnd(info.hwndCapture);
  out.menu_owner = from_hwnd(info.hwndMenuOwner);
  out.move_size = from_hwnd(info.hwndMoveSize);
  out.caret = from_hwnd(info.hwndCaret);
  // The rectangle is in client coordinates of the caret window and needs converting before use as
  // a screen position.
  out.caret_rect = Rect{info.rcCaret.left, info.rcCaret.top, info.rcCaret.right, info.rcCaret.bottom};
  return out;
}

std::string Win32WindowSystem::class_name(WindowHandle window) {
  wchar_t buffer[kClassNameUnits];
  const int units = GetClassNameW(to_hwnd(window), buffer, kClassNameUnits);
  if (units <= 0) return {};
  return narrow(std::wstring_view(buffer, static_cast<size_t>(units)));
}

std::string Win32WindowSystem::window_text(WindowHandle window) {
  wchar_t buffer[kWindowTextUnits];
  const int units = GetWindowTextW(to_hwnd(window), buffer, kWindowTextUnits);
  // Zero covers an empty title as well as a failed call, so the caller cannot tell them apart.
  if (units <= 0) return {};
  return narrow(std::wstring_view(buffer, static_cast<size_t>(units)));
}

std::optional<std::string> Win32WindowSystem::process_image_path(ProcessId process) {
  // The limited right suffices for the path query and is granted for more processes than full
  // query access.
  UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!handle) return std::nullopt;
  wchar_t buffer[kImagePathUnits];
  // Goes in as the buffer's capacity and comes out as the path's length without the terminator.
  DWORD units = kImagePathUnits;
  if (!QueryFullProcessImageNameW(handle.get(), 0, buffer, &units)) return std::nullopt;
  return narrow(std::wstring_view(buffer, units));
}

uint64_t Win32WindowSystem::keyboard_layout() {
  // Thread 0 means the calling thread, so this is not necessarily the layout of the window in
  // front.
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)));
}

}  // namespace vellorand::platform::win32
