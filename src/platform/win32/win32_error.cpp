/*
 * Asks the system for a code's message, trims the end and pairs the text with the code; the other
 * two functions only supply the code.
 */
#include "platform/win32/win32_error.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace vellorand::platform::win32 {

OsError win32_error(uint32_t code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, hence
  // LocalFree below. Inserts such as %1 stay as they are, because no arguments are supplied for
  // them.
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (units == 0 || buffer == nullptr) return os_error(code);
  std::wstring text(buffer, units);
  LocalFree(buffer);
  // The system's texts end with a line break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return os_error(code);
  return OsError{code, narrow(text)};
}

OsError last_error() {
  // Call it straight after the failure, since a later Windows call may replace the thread's code.
  return win32_error(GetLastError());
}

OsError hresult_error(long hresult) {
  // For example, -2147467259 becomes 0x80004005.
  return win32_error(static_cast<uint32_t>(hresult));
}

}  // namespace vellorand::platform::win32
