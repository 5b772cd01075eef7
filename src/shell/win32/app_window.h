// One top-level window of the shell ("main", "badge"): its styles from its configuration, its size in
// logical pixels scaled by its monitor's DPI, its minimum size held against the user and against
// programmatic resizes, and its messages turned into window events. Main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/win32/page_host.h"
#include "shell/window.h"

namespace vellorand::shell::win32 {

class AppWindow {
 public:
  // Receives each event of the window once events are enabled; a CloseRequested left unprevented
  // destroys the window.
  using EventSink = std::function<void(AppWindow& window, const WindowEvent& event)>;

  // Registers the window class once per process (class name "VellorandWindow", icon group 32512).
  static Result<void> register_class(HINSTANCE instance);

  // Creates the window hidden, at its configured size on the primary monitor (centred when configured
  // so). `notice` is shown until a page host is attached.
  static Result<std::unique_ptr<AppWindow>> create(HINSTANCE instance, const WindowConfig& config,
                                                   std::wstring notice, EventSink sink);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  const WindowConfig& config() const { return config_; }
  // The badge appears, and is raised, without taking the focus from the application the user dictates
  // into; it takes the focus only when the user clicks into it (its context panel has a text field).
  bool activates() const { return activates_; }
  // A transparent window shows its page only: with no page host attached it stays hidden, so that no
  // invisible window sits on top of the desktop catching clicks.
  bool has_something_to_show() const { return !config_.transparent || host_ != nullptr; }

  // Window events are raised from here on (not for the moves and sizes of the window's creation).
  void enable_events(bool on) { events_ = on; }

  // Gives the window an outer size, kept on its monitor's work area: a window grown past the work area's
  // edge is moved back onto it, and returns to where it was put (by the user or a set_position) once it
  // fits there again. The moves it makes raise no Moved event: the place kept is the one it was put at.
  void resize_on_screen(SIZE outer);
  // Fits the hidden window's normal rectangle to the work area of the monitor it is on (cut down to the
  // minimum size; a window without a minimum is only moved). Before the first show: a taskbar that appeared
  // after the window was made (Wine draws its own with the first tray icon) leaves less room than it had.
  void fit_normal_place();

  // The smallest outer size the minimum client size gives at the window's DPI.
  SIZE minimum_outer_size() const;
  // The outer size for a client size in physical pixels.
  SIZE outer_size_for(PhysicalSize client) const;
  // The window's DPI (GetDpiForWindow), 96 when it cannot be read.
  UINT dpi() const;

  // What the window shows while no page host is attached: a static text control (screen readers read it)
  // and, under it, where given, a push button.
  struct NoticeButton {
    std::wstring label;
    std::function<void()> on_click;  // main thread, from the button's BN_CLICKED
  };
  void set_notice(std::wstring notice);
  void set_notice_button(std::optional<NoticeButton> button);

  void attach(std::unique_ptr<PageHost> host);
  PageHost* host() const { return host_.get(); }
  void reload();

  // What the shell remembers of the window between calls.
  bool show_after_setup = false;
  bool maximize_on_first_show = false;
  bool shown_before = false;

 private:
  AppWindow(const WindowConfig& config, std::wstring notice, EventSink sink);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void raise(const WindowEvent& event);
  Result<void> create_notice();
  void lay_out_notice();
  // The notice's font: the system's message font at the window's DPI.
  void update_notice_font();
  void make_see_through();

  WindowConfig config_;
  std::wstring notice_;
  EventSink sink_;
  HWND hwnd_ = nullptr;
  HWND notice_text_ = nullptr;    // child STATIC
  HWND notice_button_ = nullptr;  // child BUTTON, while a button is offered
  std::function<void()> on_notice_click_;
  HFONT notice_font_ = nullptr;  // owned; follows the window's DPI
  // The window in front when the user pressed a mouse button on this one, before it took the focus.
  HWND foreground_before_click_ = nullptr;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  bool activates_ = true;
  bool events_ = false;
  // Where the window was last put: its own moves to keep a grown window on the screen leave it unchanged.
  std::optional<POINT> home_;
  bool fitting_ = false;          // inside resize_on_screen's move
  bool closing_by_user_ = false;  // inside the WM_SYSCOMMAND SC_CLOSE that the user's close sends
  std::unique_ptr<PageHost> host_;
};

// The DPI of the primary monitor, and the logical-to-physical scaling at a DPI.
UINT primary_monitor_dpi();
inline LONG scaled(std::uint32_t logical, UINT dpi) {
  return MulDiv(static_cast<int>(logical), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace vellorand::shell::win32
