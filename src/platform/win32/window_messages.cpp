#include <windows.h>
// after windows.h, which it builds on
#include <richedit.h>

#include <vector>

#include "platform/win32/desktop.h"
#include "platform/win32/wide.h"

namespace vellorand::platform::win32 {
namespace {

// SendMessageTimeoutW with SMTO_ABORTIFHUNG: a hung target costs at most the time-out.
MessageReply send(WindowHandle window, UINT message, WPARAM wparam, LPARAM lparam,
                  std::chrono::milliseconds timeout) {
  DWORD_PTR result = 0;
  SetLastError(0);
  const LRESULT sent = SendMessageTimeoutW(to_hwnd(window), message, wparam, lparam, SMTO_ABORTIFHUNG,
                                           static_cast<UINT>(timeout.count()), &result);
  if (sent == 0) return MessageReply{false, 0, GetLastError()};
  return MessageReply{true, static_cast<int64_t>(static_cast<LRESULT>(result)), 0};
}

}  // namespace

MessageReply Win32WindowMessages::get_text_length(WindowHandle window, std::chrono::milliseconds timeout) {
  return send(window, WM_GETTEXTLENGTH, 0, 0, timeout);
}

TextReply Win32WindowMessages::get_text(WindowHandle window, size_t buffer_units,
                                        std::chrono::milliseconds timeout) {
  std::vector<wchar_t> buffer(buffer_units + 1, L'\0');
  const MessageReply reply = send(window, WM_GETTEXT, static_cast<WPARAM>(buffer_units),
                                  reinterpret_cast<LPARAM>(buffer.data()), timeout);
  if (!reply.sent) return TextReply{false, {}, reply.error_code};
  const size_t units = reply.result < 0 ? 0 : std::min(buffer_units, static_cast<size_t>(reply.result));
  return TextReply{true, narrow(std::wstring_view(buffer.data(), units)), 0};
}

SelectionReply Win32WindowMessages::get_sel(WindowHandle window, std::chrono::milliseconds timeout) {
  DWORD start = 0;
  DWORD end = 0;
  const MessageReply reply =
      send(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end), timeout);
  if (!reply.sent) return SelectionReply{false, 0, 0, reply.error_code};
  return SelectionReply{true, start, end, 0};
}

SelectionReply Win32WindowMessages::ex_get_sel(WindowHandle window, std::chrono::milliseconds timeout) {
  // EM_EXGETSEL lies above WM_USER, so Windows passes its CHARRANGE pointer on unmarshalled: a control of
  // another process would write the range into its own memory at our address. Such a control is not asked;
  // its selection comes from EM_GETSEL, whose pointers are marshalled and carry full 32-bit positions.
  DWORD process = 0;
  if (GetWindowThreadProcessId(to_hwnd(window), &process) == 0) {
    return SelectionReply{false, 0, 0, GetLastError()};
  }
  if (process != GetCurrentProcessId()) return SelectionReply{false, 0, 0, kErrorNotSupported};
  CHARRANGE range{0, 0};
  const MessageReply reply = send(window, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range), timeout);
  if (!reply.sent) return SelectionReply{false, 0, 0, reply.error_code};
  return SelectionReply{true, range.cpMin, range.cpMax, 0};
}

MessageReply Win32WindowMessages::paste(WindowHandle window, std::chrono::milliseconds timeout) {
  return send(window, WM_PASTE, 0, 0, timeout);
}

}  // namespace vellorand::platform::win32
