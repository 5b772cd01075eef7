// The notification-area icon as the shell holds it: tooltip, icon, menu and the two handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace vellorand::shell {

struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayIcon {
  std::optional<Icon> icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool show_menu_on_left_click = true;
  // Both run on the main thread.
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

}  // namespace vellorand::shell
