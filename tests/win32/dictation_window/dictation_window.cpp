// The application a dictation lands in, for the process test of vellorand.exe: a top-level window with an
// EDIT control, brought to the front with the focus in the control, and a known text on the clipboard. It
// types keys with SendInput as a person would and reports what the control and the clipboard hold.
//
//   dictation_window <edit text> <clipboard text>
//       prints "ready <window handle>" once the window is in front, then answers one line per line read:
//   keys <combination>   ("ctrl+shift+F8": ctrl, alt, shift, win, then one key A-Z, 0-9 or F1-F12) -> ok
//   tap <ctrl|alt|shift> a double tap of the left modifier                                        -> ok
//   edit <text>          the control's text ("\n" in it a line break, CR LF), the caret at its end -> ok
//   select <start> <end> the control's selection, in the positions EM_SETSEL takes (UTF-16 units,
//                        a line break two)                                                         -> ok
//   focus                the window back in front, the focus in the control                        -> ok
//   read                 -> state {"edit":…,"clipboard":…,"wmPaste":n,"ctrlV":n,"focused":bool,"leftFront":n,
//                                   "keysDown":n}
//       (edit by WM_GETTEXT; wmPaste counts WM_PASTE sent by another thread, ctrlV the Ctrl+V typed,
//       leftFront the times the window lost the front since it started, keysDown the key presses its
//       control got)
//   peek                 the same without "clipboard": it leaves the clipboard closed, so that watching
//                        for a dictation does not keep the dictation program from opening it
//   html                 -> state {"text":…,"html":…}: the clipboard's Unicode text and its "HTML Format"
//                        bytes (UTF-8, up to the first NUL), each null when absent
//   quit (or the end of the input)
// A line it cannot do is answered "error <why>".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "../driver_io.h"

namespace {

using namespace vellorand::test_driver;

constexpr UINT kFocusRequest = WM_APP + 1;
constexpr UINT kEditRequest = WM_APP + 2;

HWND g_window = nullptr;
HWND g_edit = nullptr;
WNDPROC g_edit_proc = nullptr;
LONG g_foreign_pastes = 0;
LONG g_typed_pastes = 0;
LONG g_keys_down = 0;
LONG g_left_front = 0;

// The clipboard opened for this program, tried for up to 10 s: the dictation program opens it too.
bool open_clipboard(HWND owner) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(20);
  }
  return false;
}

std::optional<std::wstring> clipboard_text() {
  if (!open_clipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The clipboard's Unicode text and its "HTML Format" payload, read in one opening, as JSON members.
std::string clipboard_formats() {
  const UINT html_format = RegisterClipboardFormatW(L"HTML Format");
  for (int attempt = 0; attempt < 500 && !OpenClipboard(nullptr); ++attempt) Sleep(20);
  std::string text = "null";
  std::string html = "null";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = quoted(narrow(chars));
      GlobalUnlock(data);
    }
  }
  if (HANDLE data = html_format != 0 ? GetClipboardData(html_format) : nullptr) {
    if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) {
      const size_t size = GlobalSize(data);
      html = quoted(std::string(bytes, strnlen(bytes, size)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return "state {\"text\":" + text + ",\"html\":" + html + "}";
}

// "\n" written in a command line stands for a line break of the control.
std::wstring with_line_breaks(std::wstring text) {
  for (size_t at = 0; (at = text.find(L"\\n", at)) != std::wstring::npos; at += 2)
    text.replace(at, 2, L"\r\n");
  return text;
}

bool set_clipboard_text(const std::wstring& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (block == nullptr) return false;
  std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  if (!open_clipboard(g_window)) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  const bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  if (!set) GlobalFree(block);
  CloseClipboard();
  return set;
}

std::wstring edit_text() {
  const auto length = SendMessageW(g_edit, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const auto copied = SendMessageW(g_edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(copied));
  return text;
}

// The virtual key of one part of a combination, or 0.
WORD virtual_key(std::wstring part) {
  for (auto& c : part) c = static_cast<wchar_t>(std::towlower(c));
  if (part == L"ctrl" || part == L"control") return VK_LCONTROL;
  if (part == L"alt") return VK_LMENU;
  if (part == L"shift") return VK_LSHIFT;
  if (part == L"win") return VK_LWIN;
  if (part.size() == 1 && (std::iswalpha(part[0]) || std::iswdigit(part[0])))
    return static_cast<WORD>(std::towupper(part[0]));
  if (part.size() >= 2 && part[0] == L'f') {
    const int n = _wtoi(part.c_str() + 1);
    if (n >= 1 && n <= 12) return static_cast<WORD>(VK_F1 + n - 1);
  }
  return 0;
}

// Every key down in order, then up in reverse order, as a person holds a combination.
std::string type_combination(const std::wstring& combination) {
  std::vector<WORD> keys;
  size_t start = 0;
  while (start <= combination.size()) {
    const size_t plus = combination.find(L'+', start);
    const std::wstring part = combination.substr(start, plus == std::wstring::npos ? plus : plus - start);
    const WORD vk = virtual_key(part);
    if (vk == 0) return "error unknown key " + narrow(part);
    keys.push_back(vk);
    if (plus == std::wstring::npos) break;
    start = plus + 1;
  }
  std::vector<INPUT> inputs;
  for (const WORD vk : keys) inputs.push_back(key_input(vk, false));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) inputs.push_back(key_input(*it, true));
  return send_inputs(inputs) ? "ok" : "error SendInput " + std::to_string(GetLastError());
}

// Two presses of the modifier well inside the program's double-tap window, each its own input.
std::string double_tap(const std::wstring& modifier) {
  const WORD vk = virtual_key(modifier);
  if (vk != VK_LCONTROL && vk != VK_LMENU && vk != VK_LSHIFT) return "error not a modifier";
  for (int tap = 0; tap < 2; ++tap) {
    if (!send_inputs({key_input(vk, false)})) return "error SendInput " + std::to_string(GetLastError());
    Sleep(40);
    if (!send_inputs({key_input(vk, true)})) return "error SendInput " + std::to_string(GetLastError());
    Sleep(80);
  }
  return "ok";
}

std::string state(bool with_clipboard) {
  std::string clipboard;
  if (with_clipboard) {
    const auto text = clipboard_text();
    clipboard = ",\"clipboard\":" + (text ? quoted(narrow(*text)) : std::string("null"));
  }
  return "state {\"edit\":" + quoted(narrow(edit_text())) + clipboard +
         ",\"wmPaste\":" + std::to_string(InterlockedCompareExchange(&g_foreign_pastes, 0, 0)) +
         ",\"ctrlV\":" + std::to_string(InterlockedCompareExchange(&g_typed_pastes, 0, 0)) +
         ",\"focused\":" + (GetForegroundWindow() == g_window ? "true" : "false") +
         ",\"leftFront\":" + std::to_string(InterlockedCompareExchange(&g_left_front, 0, 0)) +
         ",\"keysDown\":" + std::to_string(InterlockedCompareExchange(&g_keys_down, 0, 0)) + "}";
}

LRESULT CALLBACK edit_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
  // A WM_PASTE sent by another thread is the dictation program's; Wine's EDIT turns a typed Ctrl+V into
  // a WM_PASTE of its own thread, counted apart.
  if (message == WM_PASTE && InSendMessage()) InterlockedIncrement(&g_foreign_pastes);
  if (message == WM_CHAR && wparam == 0x16) InterlockedIncrement(&g_typed_pastes);
  if (message == WM_KEYDOWN) InterlockedIncrement(&g_keys_down);
  return CallWindowProcW(g_edit_proc, control, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kFocusRequest:
      SetForegroundWindow(window);
      SetFocus(g_edit);
      return GetForegroundWindow() == window && GetFocus() == g_edit ? 1 : 0;
    case kEditRequest: {
      SetWindowTextW(g_edit, reinterpret_cast<const wchar_t*>(lparam));
      const auto end = GetWindowTextLengthW(g_edit);
      SendMessageW(g_edit, EM_SETSEL, end, end);
      return 1;
    }
    case WM_SETFOCUS:
      SetFocus(g_edit);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) InterlockedIncrement(&g_left_front);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Standard input, one command a line, answered from this thread; the window's own thread keeps pumping.
DWORD WINAPI serve_commands(void*) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buffer[512];
  DWORD read = 0;
  while (ReadFile(in, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    pending.append(buffer, read);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t blank = line.find(' ');
      const std::string verb = line.substr(0, blank);
      const std::wstring rest = blank == std::string::npos ? L"" : widen(line.substr(blank + 1));
      if (verb == "quit") {
        PostMessageW(g_window, WM_CLOSE, 0, 0);
        return 0;
      } else if (verb == "keys") {
        answer(type_combination(rest));
      } else if (verb == "tap") {
        answer(double_tap(rest));
      } else if (verb == "edit") {
        const std::wstring text = with_line_breaks(rest);
        SendMessageW(g_window, kEditRequest, 0, reinterpret_cast<LPARAM>(text.c_str()));
        answer("ok");
      } else if (verb == "select") {
        const int start = _wtoi(rest.c_str());
        const size_t blank = rest.find(L' ');
        const int end = blank == std::wstring::npos ? start : _wtoi(rest.c_str() + blank + 1);
        SendMessageW(g_edit, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
        answer("ok");
      } else if (verb == "html") {
        answer(clipboard_formats());
      } else if (verb == "focus") {
        answer(SendMessageW(g_window, kFocusRequest, 0, 0) ? "ok"
                                                           : "error the window did not come to the front");
      } else if (verb == "read" || verb == "peek") {
        answer(state(verb == "read"));
      } else {
        answer("error unknown command " + verb);
      }
    }
  }
  PostMessageW(g_window, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: dictation_window <edit text> <clipboard text>\n", stderr);
    return 2;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"VellorandDictationWindow";
  if (RegisterClassExW(&wc) == 0) return 3;
  g_window =
      CreateWindowExW(0, wc.lpszClassName, L"Vellorand dictation target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      80, 80, 480, 240, nullptr, nullptr, wc.hInstance, nullptr);
  if (g_window == nullptr) return 4;
  g_edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 10, 10, 440,
                           170, g_window, nullptr, wc.hInstance, nullptr);
  if (g_edit == nullptr) return 5;
  g_edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));
  window_proc(g_window, kEditRequest, 0, reinterpret_cast<LPARAM>(argv[1]));
  if (!set_clipboard_text(argv[2])) {
    answer("error the clipboard could not be written (" + std::to_string(GetLastError()) + ")");
    return 6;
  }
  // On a loaded machine Wine may hand the front back late to the window of another program: asked again,
  // with this window's messages handled meanwhile, for up to 60 s.
  bool in_front = false;
  for (const ULONGLONG until = GetTickCount64() + 60'000;
       !(in_front = window_proc(g_window, kFocusRequest, 0, 0) == 1) && GetTickCount64() < until;) {
    MSG pending;
    while (PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&pending);
      DispatchMessageW(&pending);
    }
    Sleep(100);
  }
  if (!in_front) {
    answer("error the window did not come to the front");
    return 7;
  }
  answer("ready " + std::to_string(reinterpret_cast<uintptr_t>(g_window)));

  HANDLE commands = CreateThread(nullptr, 0, serve_commands, nullptr, 0, nullptr);
  if (commands == nullptr) return 8;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
