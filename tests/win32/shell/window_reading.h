// What the shell's in-process tests read of its windows through Win32.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace vellorand::shell::win32 {

inline std::string text_of(HWND hwnd) {
  wchar_t buffer[1024] = {};
  const int units = GetWindowTextW(hwnd, buffer, static_cast<int>(std::size(buffer)));
  return platform::win32::narrow(std::wstring_view(buffer, static_cast<std::size_t>(units)));
}

// The height of the font a control draws with (WM_GETFONT), and of the system's message font at a DPI:
// the same when the control follows its window's DPI, not when it has the 96-DPI stock font.
inline LONG font_height_of(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight;
}

inline LONG message_font_height(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  return metrics.lfMessageFont.lfHeight;
}

}  // namespace vellorand::shell::win32
