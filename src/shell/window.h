// Windows of the shell: their fixed attributes, their run-time state and the events they raise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellorand::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// An RGBA image (window and tray icons).
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Monitor {
  std::string name;
  ScreenRect area;
  ScreenRect work_area;  // the area without the taskbar
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// What the configuration fixes for a window. Sizes are logical pixels; an unset optional keeps the
// shell's default.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string page = "index.html";
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  bool center = false;
  bool resizable = true;
  bool fullscreen = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool visible = true;
};

// A window as it is now.
struct WindowInfo {
  WindowConfig config;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool fullscreen = false;
  bool decorations = true;
  PhysicalPosition position;        // the outer rectangle's top-left corner
  PhysicalSize size;                // the client area's size
  PhysicalPosition inner_position;  // the client area's top-left corner on the screen
  PhysicalSize outer_size;          // the outer rectangle's size, frame included
  std::uintptr_t native_handle = 0;
  int reloads = 0;  // page reloads asked for since creation
  int drags = 0;    // window drags started since creation
};

// An event of one window, delivered to the window-event handlers on the main thread.
struct WindowEvent {
  enum class Kind { CloseRequested, Moved, Resized, Focused, Destroyed };

  Kind kind = Kind::Moved;
  PhysicalPosition position;  // Moved: the new outer position
  PhysicalSize size;          // Resized: the new inner size
  bool focused = false;       // Focused
  // Focused (true) of a window that the user clicked into: the window that was in front just before
  // (the application the user was working in), 0 when unknown.
  std::uintptr_t previous_foreground = 0;
  // CloseRequested: true when the user closed the window (its close button, Alt+F4, its system or taskbar
  // menu); false for another program's request to end (taskkill, an installer, the session's end).
  bool by_user = true;

  // CloseRequested only: a handler keeps the window open by calling this.
  void prevent_close() const { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  mutable bool close_prevented_ = false;
};

}  // namespace vellorand::shell
