/*
 * Shows one notification-area icon on a hidden window and turns what the user does with it into
 * handler calls, a popup menu and balloons. set() stores the icon's description and image, takes
 * the old icon off and adds the new one; procedure() then routes the icon's messages through
 * handle() to on_callback(), which may open the menu. added_ says whether the icon is up, and
 * balloon() and remove() go by it. icon_ and image_ are kept after adding, so add() can run again
 * when the taskbar is recreated.
 */
#include "shell/win32/tray.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>
// clang-format on

#include <cwchar>
#include <memory>

#include "base/log.h"
#include "base/panic.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::shell::win32 {

namespace {

constexpr wchar_t kClassName[] = L"VellorandTray";
constexpr UINT kIconId = 1;

struct MenuDestroyer {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

// N comes from the array itself, so one helper fits fields of different sizes. Longer text is cut
// to N - 1 characters: 200 characters in a 128-character field leave 127 and the terminator.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::string& utf8) {
  const std::wstring text = platform::win32::wide(utf8).value_or(L"");
  std::wcsncpy(field, text.c_str(), N - 1);
  field[N - 1] = L'\0';
}

}  // namespace

HICON icon_from_rgba(const Icon& icon) {
  // The product is taken in std::size_t so that it does not wrap in 32 bits. A 16x16 icon needs 16
  // * 16 * 4 = 1024 bytes; with fewer, the loop below would read past the end.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(icon.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(icon.height);  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // A 32-bit DIB stores blue first, so red and blue change places: 10, 20, 30, 255 becomes 30, 20,
  // 10, 255. Rows of 4-byte pixels have no padding, hence one run over the whole image.
  for (std::size_t i = 0; i + 3 < std::size_t{icon.width} * icon.height * 4; i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO parts{TRUE, 0, 0, mask, color};
  HICON made = CreateIconIndirect(&parts);
  // CreateIconIndirect copies both bitmaps, so the originals are freed whether or not it
  // succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  return made;
}

Result<std::unique_ptr<Tray>> Tray::create(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  if (!GetClassInfoExW(instance, kClassName, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Tray::procedure;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) == 0) return Err{"RegisterClassExW: " + platform::win32::last_error().message};
  }
  // The pointer travels through CreateWindowExW to procedure(), which fills in hwnd_ during
  // WM_NCCREATE, before the call returns.
  std::unique_ptr<Tray> tray(new Tray());
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window, not a message-only one: those never receive the "TaskbarCreated"
  // broadcast.
  HWND hwnd = CreateWindowExW(0, kClassName, L"Vellorand", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                              tray.get());
  if (hwnd == nullptr) return Err{"CreateWindowExW: " + platform::win32::last_error().message};
  return tray;
}

// The icon goes first, while its window still exists. Clearing the user data before DestroyWindow
// sends the last messages to DefWindowProcW instead of an object being destroyed.
Tray::~Tray() {
  remove();
  if (owns_image_ && image_ != nullptr) DestroyIcon(image_);
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

Result<void> Tray::set(TrayIcon icon) {
  if (owns_image_ && image_ != nullptr) DestroyIcon(image_);
  image_ = icon.icon ? icon_from_rgba(*icon.icon) : nullptr;
  // Only an image made from pixels is destroyed later; the stock icon used in its place is shared
  // by the system.
  owns_image_ = image_ != nullptr;
  if (image_ == nullptr) image_ = LoadIconW(nullptr, IDI_APPLICATION);
  // Stored before add(), which reads the tooltip from it. If add() fails it stays, and the next
  // "TaskbarCreated" tries again.
  icon_ = std::move(icon);
  remove();
  return add();
}

Result<void> Tray::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  // Under version 4 the standard tooltip is left out unless NIF_SHOWTIP asks for it.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = image_;
  copy_text(data.szTip, icon_->tooltip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return Err{"Shell_NotifyIconW(NIM_ADD) failed"};
  added_ = true;
  // The version belongs to the icon just added, so it is set after each NIM_ADD.
  data.uVersion = NOTIFYICON_VERSION_4;
  if (!Shell_NotifyIconW(NIM_SETVERSION, &data))
    log::get("app_lib::shell")->warn("the tray icon keeps the old callback version: NIM_SETVERSION failed");
  return {};
}

void Tray::remove() {
  if (!added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

Result<void> Tray::balloon(const std::string& title, const std::string& body) {
  if (!added_) return Err{"there is no tray icon to show the notification on"};
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_text(data.szInfoTitle, title.empty() ? std::string("Vellorand") : title);
  copy_text(data.szInfo, body);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return Err{"Shell_NotifyIconW(NIM_MODIFY) failed"};
  log::get("app_lib::shell")->info("Notification shown: {}: {}", title, body);
  return {};
}

LRESULT CALLBACK Tray::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* tray = static_cast<Tray*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    tray->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
  }
  auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (tray == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  // Stays false when an exception cuts the guarded call short; the message then gets default
  // handling.
  bool handled = false;
  panic::run_guarded("tray message", [&] {
    result = tray->handle(message, wparam, lparam);
    handled = true;
  });
  return handled ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayCallbackMessage) {
    on_callback(wparam, lparam);
    return 0;
  }
  // The zero test matters when registration failed: the id would equal WM_NULL, which open_menu()
  // posts to this window.
  if (message == taskbar_created_ && taskbar_created_ != 0 && icon_) {
    added_ = false;  // Explorer's new taskbar knows no icon
    if (auto added = add(); !added.ok())
      log::get("app_lib::shell")->warn("Tray icon not added again: {}", added.error());
    return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Tray::on_callback(WPARAM wparam, LPARAM lparam) {
  if (!icon_) return;
  // NOTIFYICON_VERSION_4: the event in the low word of lparam, the anchor point in wparam.
  const UINT what = LOWORD(lparam);
  // The macros keep the sign, as monitors left of the primary one have negative coordinates:
  // 0xFF38 reads as -200.
  const POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  using E = TrayIconEvent;
  std::optional<E> event;
  switch (what) {
    case WM_LBUTTONDOWN:
      event = E{E::Kind::Click, E::Button::Left, E::ButtonState::Down};
      break;
    case WM_LBUTTONUP:
      event = E{E::Kind::Click, E::Button::Left, E::ButtonState::Up};
      break;
    case WM_RBUTTONDOWN:
      event = E{E::Kind::Click, E::Button::Right, E::ButtonState::Down};
      break;
    case WM_RBUTTONUP:
      event = E{E::Kind::Click, E::Button::Right, E::ButtonState::Up};
      break;
    case WM_MBUTTONDOWN:
      event = E{E::Kind::Click, E::Button::Middle, E::ButtonState::Down};
      break;
    case WM_MBUTTONUP:
      event = E{E::Kind::Click, E::Button::Middle, E::ButtonState::Up};
      break;
    case WM_LBUTTONDBLCLK:
      event = E{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up};
      break;
    case WM_MOUSEMOVE:
      event = E{E::Kind::Move, E::Button::Left, E::ButtonState::Up};
      break;
    case NIN_POPUPOPEN:
      event = E{E::Kind::Enter, E::Button::Left, E::ButtonState::Up};
      break;
    case NIN_POPUPCLOSE:
      event = E{E::Kind::Leave, E::Button::Left, E::ButtonState::Up};
      break;
    // The keyboard's choice of the icon (Enter or Space on it) acts as a left click.
    case NIN_KEYSELECT:
      event = E{E::Kind::Click, E::Button::Left, E::ButtonState::Up};
      break;
    default:
      break;
  }
  if (event && icon_->on_icon_event) icon_->on_icon_event(*event);
  // The right button's release comes as WM_CONTEXTMENU (also from the keyboard's menu key).
  const bool menu = what == WM_CONTEXTMENU || (what == WM_LBUTTONUP && icon_->show_menu_on_left_click);
  if (menu && !icon_->menu.empty()) open_menu(anchor);
}

void Tray::open_menu(POINT at) {
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  for (std::size_t i = 0; i < icon_->menu.size(); ++i) {
    const MenuEntry& entry = icon_->menu[i];
    if (entry.kind == MenuEntry::Kind::Separator) {
      AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring text = platform::win32::wide(entry.text).value_or(L"");
    // Ids are index + 1 because TrackPopupMenuEx returns 0 when nothing is chosen. Separators use
    // up an index: with one between two items the ids are 1 and 3, and 3 leads back to menu[2].
    AppendMenuW(menu.get(), MF_STRING | (entry.enabled ? 0u : MF_GRAYED), i + 1, text.c_str());
  }
  if (at.x == 0 && at.y == 0) GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in front.
  SetForegroundWindow(hwnd_);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  // Runs the menu's own message loop, during which icon_ may be replaced; the range test below
  // covers a menu that has become shorter.
  const auto chosen =
      static_cast<std::size_t>(TrackPopupMenuEx(menu.get(), flags, at.x, at.y, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (chosen == 0 || chosen > icon_->menu.size()) return;
  const std::string id = icon_->menu[chosen - 1].id;
  log::get("app_lib::shell")->info("Tray menu item chosen: {}", id);
  if (icon_->on_menu_event) icon_->on_menu_event(id);
}

}  // namespace vellorand::shell::win32
