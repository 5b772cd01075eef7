#include "windows/window_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/log.h"
#include "settings/store_keys.h"
#include "shell/app_config.h"
#include "shell/main_window.h"

namespace vellorand::windows {

namespace {

using shell::kBadgeLabel;
using shell::kMainLabel;

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The primary monitor, else the badge's own, else the first the system lists.
std::optional<shell::Monitor> badge_monitor(const shell::Shell& shell) {
  if (auto primary = shell.primary_monitor()) return primary;
  if (auto current = shell.current_monitor(kBadgeLabel)) return current;
  auto all = shell.available_monitors();
  if (all.empty()) return std::nullopt;
  return all.front();
}

Result<void> prefixed(Result<void> result, const char* prefix) {
  if (!result.ok()) return Err{prefix + result.error()};
  return {};
}

}  // namespace

Result<void> focus_main_window(shell::Shell& shell, const std::optional<std::string>& section) {
  if (!shell.has_window(kMainLabel)) return Err{shell::window_unavailable(kMainLabel)};
  (void)shell.unminimize(kMainLabel);
  if (auto shown = shell.show(kMainLabel); !shown.ok()) return shown;
  if (auto handle = shell.native_handle(kMainLabel); !handle.ok()) return Err{handle.error()};
  (void)shell.set_focus(kMainLabel);
  auto window = shell.window(kMainLabel);
  if (!window.ok() || !window->focused) {
    (void)shell.set_focus(kMainLabel);
    log::get("app_lib::commands")->warn("Main window could not be confirmed as the foreground window");
  }
  if (section) return shell::emit_tray_navigate(shell, *section);
  return {};
}

Result<void> set_badge_visible(shell::Shell& shell, bool visible) {
  if (!shell.has_window(kBadgeLabel)) return Err{shell::window_unavailable(kBadgeLabel)};
  if (auto handle = shell.native_handle(kBadgeLabel); !handle.ok()) return Err{handle.error()};
  return visible ? shell.show_without_activating(kBadgeLabel) : shell.hide(kBadgeLabel);
}

Result<void> badge_reload(shell::Shell& shell) {
  if (!shell.has_window(kBadgeLabel)) return Err{shell::window_unavailable(kBadgeLabel)};
  return prefixed(shell.reload(kBadgeLabel), "failed to reload badge: ");
}

Result<void> badge_start_drag(shell::Shell& shell) {
  if (!shell.has_window(kBadgeLabel)) return {};
  (void)shell.set_focus(kBadgeLabel);
  return shell.start_dragging(kBadgeLabel);
}

shell::PhysicalPosition centred_position(const shell::ScreenRect& area, shell::PhysicalSize size) {
  const std::int64_t left = std::int64_t{area.x} + (std::int64_t{area.width} - std::int64_t{size.width}) / 2;
  const std::int64_t top = std::int64_t{area.y} + (std::int64_t{area.height} - std::int64_t{size.height}) / 2;
  return {clamp_to_i32(left), clamp_to_i32(top)};
}

Result<void> badge_center(shell::Shell& shell, const std::function<settings::OpenStore()>& open_store) {
  if (!shell.has_window(kBadgeLabel)) return Err{shell::window_unavailable(kBadgeLabel)};
  const auto monitor = badge_monitor(shell);
  if (!monitor) return Err{"no display is available"};
  auto badge = shell.window(kBadgeLabel);
  if (!badge.ok()) return Err{"failed to read badge size: " + badge.error()};
  const auto position = centred_position(monitor->work_area, badge->size);
  if (auto moved = prefixed(shell.set_position(kBadgeLabel, position), "failed to centre badge: ");
      !moved.ok())
    return moved;
  auto store = open_store();
  if (!store.ok()) return Err{"failed to open settings store: " + store.error()};
  auto saved = store.value()->commit(
      {{settings::keys::kBadgePositionX, position.x}, {settings::keys::kBadgePositionY, position.y}});
  if (!saved.ok()) return Err{"failed to persist badge position: " + saved.error()};
  return prefixed(shell.show(kBadgeLabel), "failed to show badge: ");
}

void register_window_commands(command_registry::Registrar& r,
                              std::function<settings::OpenStore()> open_store) {
  using command_registry::CommandArgs;
  using command_registry::CommandContext;
  using command_registry::reply;
  r.plain("focus_main_window", [](const CommandContext& context, const CommandArgs& a) {
    return reply(focus_main_window(context.shell, a.opt_string("section")));
  });
  r.plain("set_badge_visible", [](const CommandContext& context, const CommandArgs& a) {
    return reply(set_badge_visible(context.shell, a.boolean("visible")));
  });
  r.plain("badge_reload", [](const CommandContext& context, const CommandArgs&) {
    return reply(badge_reload(context.shell));
  });
  r.plain("badge_start_drag", [](const CommandContext& context, const CommandArgs&) {
    return reply(badge_start_drag(context.shell));
  });
  r.plain("badge_center", [open = std::move(open_store)](const CommandContext& context, const CommandArgs&) {
    return reply(badge_center(context.shell, open));
  });
}

}  // namespace vellorand::windows
