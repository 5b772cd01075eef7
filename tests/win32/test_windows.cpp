#include "test_windows.h"

#include <richedit.h>

#include <stdexcept>
#include <vector>

#include "platform/win32/wide.h"

namespace vellorand::platform::win32::testing {
namespace {

HWND make_top_level(const wchar_t* title, int x) {
  static const ATOM window_class = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"VellorandTestWindow";
    return RegisterClassExW(&wc);
  }();
  if (window_class == 0) throw std::runtime_error("RegisterClassExW failed");
  HWND window = CreateWindowExW(0, L"VellorandTestWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 40,
                                420, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) throw std::runtime_error("CreateWindowExW failed");
  return window;
}

HWND make_child(const wchar_t* window_class, HWND parent, int y, int id) {
  HWND child = CreateWindowExW(WS_EX_CLIENTEDGE, window_class, L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 10, y, 380,
                               100, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child == nullptr) throw std::runtime_error("CreateWindowExW of a control failed");
  return child;
}

}  // namespace

TestWindows& TestWindows::get() {
  static TestWindows windows = [] {
    if (LoadLibraryW(L"msftedit.dll") == nullptr) throw std::runtime_error("msftedit.dll did not load");
    TestWindows w;
    w.main = make_top_level(L"Vellorand test window", 40);
    w.edit = make_child(L"EDIT", w.main, 10, 1);
    w.rich = make_child(MSFTEDIT_CLASS, w.main, 120, 2);
    w.other = make_top_level(L"Vellorand other window", 500);
    pump_until([] { return false; }, std::chrono::milliseconds(100));  // let the windows settle
    return w;
  }();
  return windows;
}

bool TestWindows::focus(HWND control) {
  // Asked again while it does not hold: under load Wine now and then leaves a window of another test's
  // process in front of the first request.
  return pump_until([&] {
    if (GetForegroundWindow() == main && GetFocus() == control) return true;
    SetForegroundWindow(main);
    SetFocus(control);
    return false;
  });
}

bool TestWindows::pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (condition()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Wakes at the next message, or soon after to look at the condition again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<int64_t>(left.count(), 10)),
                              QS_ALLINPUT);
  }
}

std::string control_text(HWND control) {
  std::vector<wchar_t> buffer(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  const int units = GetWindowTextW(control, buffer.data(), static_cast<int>(buffer.size()));
  return narrow(std::wstring_view(buffer.data(), units > 0 ? static_cast<size_t>(units) : 0));
}

void set_control_text(HWND control, const std::wstring& text) {
  SetWindowTextW(control, text.c_str());
}

}  // namespace vellorand::platform::win32::testing
