// Acts on vellorand.exe's windows from another process, as a user (or Windows) would, for the shell's
// process test (tests/win32/shell.e2e.mjs). Reads one command per line and answers one line each:
//   windows                    -> state {"main":{…}|null,"badge":{…}|null,"tray":bool,"menu":bool,
//                                 "dialog":"<title>"|null,"work":{x,y,width,height}}: each window's styles,
//                                 its class's background brush, outer rectangle, client size, owner,
//                                 visibility, minimised, maximised and whether it is in front, "process": the
//                                 main window's process id (0 without one), "work": the primary monitor's
//                                 work area
//   resize <main|badge> <w> <h>  SetWindowPos to that outer size                               -> ok
//   move <main|badge> <x> <y>    SetWindowPos to that outer position                           -> ok
//   close <main|badge>           WM_SYSCOMMAND SC_CLOSE, as the title bar's close button sends it -> ok
//   click <main|badge>           a left click in the middle of the window, by SendInput          -> ok
//   press <main|badge>         the cursor to the middle of the window, the left button pressed there
//                              and held, by SendInput                  -> state {"x":<x>,"y":<y>}
//   release <x> <y>            the cursor moved from where it is to that screen point in steps and the
//                              left button released there, by SendInput -> state {"x":<x>,"y":<y>}
//   sys <main|badge> <maximize|minimize|restore>  WM_SYSCOMMAND                                  -> ok
//   tray <left|menu>           the tray icon's callback message, as Explorer sends it for a left
//                              click or a right click (NOTIFYICON_VERSION_4)                    -> ok
//   keys <name>...             keys typed with SendInput: up, down, enter, escape, tab           -> ok
//   type <text>                text typed with SendInput as Unicode characters                   -> ok
//   standin <folder>           installs the WebView2 stand-in (beside this program) as the runtime of
//                              version 120.0.2210.91 under that folder, for the current user    -> ok
//   pipe <process id> <line>   the line written to the control pipe of the WebView2 stand-in loaded
//                              in that process (tests/win32/webview2_standin)                    -> ok
//   quit (or the end of the input)
// A line it cannot do is answered "error <why>".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../driver_io.h"
#include "../webview2_standin/install.h"

namespace {

using namespace vellorand::test_driver;

// The shell's tray callback message (src/shell/win32/tray.h) and its icon's id.
constexpr UINT kTrayCallbackMessage = WM_APP + 16;
constexpr UINT kTrayIconId = 1;

HWND window_of(const std::string& which) {
  if (which == "main") return FindWindowW(L"VellorandWindow", L"Vellorand");
  if (which == "badge") return FindWindowW(L"VellorandWindow", L"Vellorand Badge");
  return nullptr;
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

std::string describe(HWND hwnd) {
  if (hwnd == nullptr) return "null";
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  RECT client{};
  GetClientRect(hwnd, &client);
  std::ostringstream out;
  out << "{\"style\":" << static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_STYLE))
      << ",\"exStyle\":" << static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_EXSTYLE))
      << ",\"classBrush\":" << GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND) << ",\"x\":" << outer.left
      << ",\"y\":" << outer.top << ",\"width\":" << outer.right - outer.left
      << ",\"height\":" << outer.bottom - outer.top << ",\"clientWidth\":" << client.right
      << ",\"clientHeight\":" << client.bottom
      << ",\"owner\":" << reinterpret_cast<std::uintptr_t>(GetWindow(hwnd, GW_OWNER))
      << ",\"visible\":" << flag(IsWindowVisible(hwnd)) << ",\"minimized\":" << flag(IsIconic(hwnd))
      << ",\"maximized\":" << flag(IsZoomed(hwnd))
      << ",\"foreground\":" << flag(GetForegroundWindow() == hwnd) << "}";
  return out.str();
}

struct Search {
  DWORD process = 0;
  const wchar_t* class_name = nullptr;
  HWND found = nullptr;
};

// A visible window of the program's process of the given class (a menu, a dialog).
HWND visible_window_of(DWORD process, const wchar_t* class_name) {
  Search search{process, class_name, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (IsWindowVisible(hwnd) && std::wstring(name) == s->class_name &&
            (s->process == 0 || owner == s->process)) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string state() {
  HWND main = window_of("main");
  DWORD process = 0;
  if (main != nullptr) GetWindowThreadProcessId(main, &process);
  // Menus belong to the desktop's own thread on some systems: any visible one counts.
  const bool menu = visible_window_of(0, L"#32768") != nullptr;
  HWND dialog = process != 0 ? visible_window_of(process, L"#32770") : nullptr;
  std::string dialog_title = "null";
  if (dialog != nullptr) {
    wchar_t title[256] = {};
    GetWindowTextW(dialog, title, 256);
    dialog_title = quoted(narrow(title));
  }
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  std::ostringstream work_area;
  work_area << "{\"x\":" << work.left << ",\"y\":" << work.top << ",\"width\":" << work.right - work.left
            << ",\"height\":" << work.bottom - work.top << "}";
  return "state {\"main\":" + describe(main) + ",\"badge\":" + describe(window_of("badge")) +
         ",\"tray\":" + flag(FindWindowW(L"VellorandTray", nullptr) != nullptr) + ",\"menu\":" + flag(menu) +
         ",\"dialog\":" + dialog_title + ",\"process\":" + std::to_string(process) +
         ",\"work\":" + work_area.str() + "}";
}

void send_keys(const std::vector<WORD>& keys) {
  std::vector<INPUT> inputs;
  for (const WORD key : keys) {
    for (const bool up : {false, true}) {
      inputs.push_back(key_input(key, up));
    }
  }
  send_inputs(inputs);
}

void type_text(const std::wstring& text) {
  std::vector<INPUT> inputs;
  for (const wchar_t c : text) {
    for (const bool up : {false, true}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = c;
      input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(input);
    }
  }
  send_inputs(inputs);
}

// The stand-in serves one writer at a time and makes its pipe again after each: wait for it.
std::string write_to_standin(unsigned long process, const std::string& text) {
  const auto name = L"\\\\.\\pipe\\vellorand-webview2-standin-" + std::to_wstring(process);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && !WaitNamedPipeW(name.c_str(), 100)) Sleep(50);
  }
  if (pipe == INVALID_HANDLE_VALUE) return "error no stand-in pipe in process " + std::to_string(process);
  DWORD written = 0;
  const BOOL wrote = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(pipe);
  if (!wrote || written != text.size()) return "error WriteFile " + std::to_string(error);
  return "ok";
}

// A mouse input at a point of the primary monitor, in the normalised units of an absolute input (the
// smallest that maps to that pixel). The point travels in the input itself: under Wine a SetCursorPos
// while another window's move loop holds the pointer grab never reaches X, and the next GetCursorPos
// after a tenth of a second takes the cursor back to where X still has it, so a move that only follows the
// cursor could land there.
INPUT mouse_input(DWORD flags, POINT at) {
  const LONG width = GetSystemMetrics(SM_CXSCREEN);
  const LONG height = GetSystemMetrics(SM_CYSCREEN);
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  input.mi.dx = static_cast<LONG>((static_cast<LONGLONG>(at.x) * 65536 + width - 1) / width);
  input.mi.dy = static_cast<LONG>((static_cast<LONGLONG>(at.y) * 65536 + height - 1) / height);
  return input;
}

std::string point_state(POINT at) {
  return "state {\"x\":" + std::to_string(at.x) + ",\"y\":" + std::to_string(at.y) + "}";
}

POINT middle_of(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::string drag_command(const std::string& command, std::istringstream& in) {
  if (command == "release") {
    POINT to{};
    in >> to.x >> to.y;
    POINT from{};
    GetCursorPos(&from);
    // In steps, as a hand moves; the button comes up at the last one.
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
      const POINT at{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps};
      if (!send_inputs({mouse_input(0, at)})) return "error SendInput " + std::to_string(GetLastError());
      Sleep(30);
    }
    if (!send_inputs({mouse_input(MOUSEEVENTF_LEFTUP, to)}))
      return "error SendInput " + std::to_string(GetLastError());
    return point_state(to);
  }
  std::string which;
  in >> which;
  HWND hwnd = window_of(which);
  if (hwnd == nullptr) return "error no window " + which;
  const POINT at = middle_of(hwnd);
  if (!send_inputs({mouse_input(0, at), mouse_input(MOUSEEVENTF_LEFTDOWN, at)}))
    return "error SendInput " + std::to_string(GetLastError());
  return point_state(at);
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "windows") return state();
  if (command == "resize" || command == "move") {
    std::string which;
    int a = 0;
    int b = 0;
    in >> which >> a >> b;
    HWND hwnd = window_of(which);
    if (hwnd == nullptr) return "error no window " + which;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (command == "move" ? SWP_NOSIZE : SWP_NOMOVE);
    if (!SetWindowPos(hwnd, nullptr, a, b, a, b, flags))
      return "error SetWindowPos " + std::to_string(GetLastError());
    return "ok";
  }
  if (command == "click") {
    std::string which;
    in >> which;
    HWND hwnd = window_of(which);
    if (hwnd == nullptr) return "error no window " + which;
    const POINT at = middle_of(hwnd);
    send_inputs(
        {mouse_input(0, at), mouse_input(MOUSEEVENTF_LEFTDOWN, at), mouse_input(MOUSEEVENTF_LEFTUP, at)});
    return "ok";
  }
  if (command == "press" || command == "release") return drag_command(command, in);
  if (command == "close" || command == "sys") {
    std::string which;
    std::string what;
    in >> which >> what;
    HWND hwnd = window_of(which);
    if (hwnd == nullptr) return "error no window " + which;
    if (command == "close") {
      PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      const WPARAM action = what == "maximize" ? SC_MAXIMIZE : what == "minimize" ? SC_MINIMIZE : SC_RESTORE;
      PostMessageW(hwnd, WM_SYSCOMMAND, action, 0);
    }
    return "ok";
  }
  if (command == "tray") {
    std::string what;
    in >> what;
    HWND tray = FindWindowW(L"VellorandTray", nullptr);
    if (tray == nullptr) return "error no tray window";
    // Version 4: the event in the low word of lparam, the icon's id in the high one, the anchor in wparam.
    const WPARAM anchor = MAKEWPARAM(1000, 700);
    if (what == "left") {
      PostMessageW(tray, kTrayCallbackMessage, anchor, MAKELPARAM(WM_LBUTTONDOWN, kTrayIconId));
      PostMessageW(tray, kTrayCallbackMessage, anchor, MAKELPARAM(WM_LBUTTONUP, kTrayIconId));
    } else {
      PostMessageW(tray, kTrayCallbackMessage, anchor, MAKELPARAM(WM_RBUTTONDOWN, kTrayIconId));
      PostMessageW(tray, kTrayCallbackMessage, anchor, MAKELPARAM(WM_RBUTTONUP, kTrayIconId));
      PostMessageW(tray, kTrayCallbackMessage, anchor, MAKELPARAM(WM_CONTEXTMENU, kTrayIconId));
    }
    return "ok";
  }
  if (command == "keys") {
    std::vector<WORD> keys;
    std::string name;
    while (in >> name) {
      if (name == "up")
        keys.push_back(VK_UP);
      else if (name == "down")
        keys.push_back(VK_DOWN);
      else if (name == "enter")
        keys.push_back(VK_RETURN);
      else if (name == "escape")
        keys.push_back(VK_ESCAPE);
      else if (name == "tab")
        keys.push_back(VK_TAB);
      else
        return "error unknown key " + name;
    }
    send_keys(keys);
    return "ok";
  }
  if (command == "type") {
    std::string text;
    std::getline(in, text);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    type_text(widen(text));
    return "ok";
  }
  if (command == "standin") {
    std::string folder;
    std::getline(in, folder);
    if (!folder.empty() && folder.front() == ' ') folder.erase(0, 1);
    wchar_t self[MAX_PATH] = {};
    const DWORD units = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto dll =
        std::filesystem::path(std::wstring(self, units)).parent_path() / L"EmbeddedBrowserWebView.dll";
    try {
      const auto installed =
          vellorand::webview2::standin::install_standin(widen(folder), L"120.0.2210.91", dll);
      if (const LONG status = vellorand::webview2::standin::set_runtime_record(installed);
          status != ERROR_SUCCESS)
        return "error RegSetValueExW " + std::to_string(status);
    } catch (const std::exception& e) {
      return std::string("error ") + e.what();
    }
    return "ok";
  }
  if (command == "pipe") {
    unsigned long process = 0;
    in >> process;
    std::string text;
    std::getline(in, text);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return write_to_standin(process, text + "\n");
  }
  return "error unknown command " + command;
}

}  // namespace

int wmain() {
  // Physical pixels whatever the system's DPI, as the program under test sees them.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    answer(run(line));
  }
  return 0;
}
