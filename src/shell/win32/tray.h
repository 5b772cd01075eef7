// The notification-area icon: Shell_NotifyIconW (NOTIFYICON_VERSION_4) on a hidden window of its own
// (class "VellorandTray"), the menu (TrackPopupMenuEx) and the balloons that carry the notifications.
// The icon is added again when Explorer restarts ("TaskbarCreated"). Main thread only; the TrayIcon's
// handlers run there too.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/tray_icon.h"

namespace vellorand::shell::win32 {

// The message the icon's clicks arrive with on the tray window.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 16;

class Tray {
 public:
  static Result<std::unique_ptr<Tray>> create(HINSTANCE instance);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Adds the icon (or replaces the one shown); the error names the failing call.
  Result<void> set(TrayIcon icon);
  // A balloon on the icon; fails when there is no icon to show it on.
  Result<void> balloon(const std::string& title, const std::string& body);
  HWND hwnd() const { return hwnd_; }

 private:
  Tray() = default;
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> add();
  void remove();
  void on_callback(WPARAM wparam, LPARAM lparam);
  void open_menu(POINT at);

  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  std::optional<TrayIcon> icon_;
  HICON image_ = nullptr;  // owned when made from the icon's pixels
  bool owns_image_ = false;
  bool added_ = false;
};

// A Windows icon from RGBA pixels, or none. The caller destroys it (DestroyIcon).
HICON icon_from_rgba(const Icon& icon);

}  // namespace vellorand::shell::win32
