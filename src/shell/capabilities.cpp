/*
 * Decides which window may call which plug-in command. A table of modules names the known
 * commands, and the constructor expands each capability's permissions through grant into a map
 * from "plugin:<module>|<command>" to window patterns. check then only reads the table and the
 * map, so it can tell an unknown command from a known one that was not granted. The modules must
 * be in place before the first grant, because permission names are resolved against them, and a
 * name that does not resolve throws.
 */
#include "shell/capabilities.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vellorand::shell {

namespace {

// Permission names use hyphens while command keys keep underscores, so names are compared in this
// form: set_size becomes set-size.
std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Turns command names into permission names, such as get_by_id into "allow-get-by-id".
std::vector<std::string> allow_all(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back("allow-" + hyphenated(c));
  return out;
}

std::vector<PermissionModule> program_modules() {
  std::vector<PermissionModule> m;
  // Adds a module whose command list holds both arguments but whose default set covers only the
  // first. Commands from the second list are known yet need a permission of their own; until then
  // check answers NotAllowed for them, not NotFound.
  auto add = [&](std::string id, std::string key, std::vector<std::string> granted_by_default,
                 std::vector<std::string> others) {
    PermissionModule mod;
    mod.id = std::move(id);
    mod.key_name = std::move(key);
    // Must come before the next line, which moves the list away.
    mod.default_set = allow_all(granted_by_default);
    mod.commands = std::move(granted_by_default);
    mod.commands.insert(mod.commands.end(), others.begin(), others.end());
    m.push_back(std::move(mod));
  };
  add("core:app", "app",
      {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
       "remove_listener", "supports_multiple_windows"},
      {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
       "remove_data_store", "set_app_theme", "set_dock_visibility"});
  add("core:event", "event", {"listen", "unlisten", "emit", "emit_to"}, {});
  add("core:image", "image", {"new", "from_bytes", "from_path", "rgba", "size"}, {});
  add("core:menu", "menu",
      {"new",
       "append",
       "prepend",
       "insert",
       "remove",
       "remove_at",
       "items",
       "get",
       "popup",
       "create_default",
       "set_as_app_menu",
       "set_as_window_menu",
       "text",
       "set_text",
       "is_enabled",
       "set_enabled",
       "set_accelerator",
       "set_as_windows_menu_for_nsapp",
       "set_as_help_menu_for_nsapp",
       "is_checked",
       "set_checked",
       "set_icon"},
      {});
  add("core:path", "path",
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
      {});
  add("core:resources", "resources", {"close"}, {});
  add("core:tray", "tray",
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
       "set_show_menu_on_left_click"},
      {});
  add("core:webview", "webview",
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
       "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
       "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"});
  // Mostly queries are granted by default; commands that change the window sit in the second list.
  // A page that needs one of those must have it named in a capability, as program() does for
  // set_size.
  add("core:window", "window", {"get_all_windows",    "scale_factor",
                                "inner_position",     "outer_position",
                                "inner_size",         "outer_size",
                                "is_fullscreen",      "is_minimized",
                                "is_maximized",       "is_focused",
                                "is_decorated",       "is_resizable",
                                "is_maximizable",     "is_minimizable",
                                "is_closable",        "is_visible",
                                "is_enabled",         "title",
                                "current_monitor",    "primary_monitor",
                                "monitor_from_point", "available_monitors",
                                "cursor_position",    "theme",
                                "is_always_on_top",   "activity_name",
                                "scene_identifier",   "internal_toggle_maximize"},
      {"set_size",
       "center",
       "close",
       "create",
       "destroy",
       "hide",
       "maximize",
       "minimize",
       "request_user_attention",
       "set_always_on_bottom",
       "set_always_on_top",
       "set_background_color",
       "set_badge_count",
       "set_badge_label",
       "set_closable",
       "set_content_protected",
       "set_cursor_grab",
       "set_cursor_icon",
       "set_cursor_position",
       "set_cursor_visible",
       "set_decorations",
       "set_effects",
       "set_enabled",
       "set_focus",
       "set_focusable",
       "set_fullscreen",
       "set_fullscreen_on_monitor",
       "set_icon",
       "set_ignore_cursor_events",
       "set_max_size",
       "set_maximizable",
       "set_min_size",
       "set_minimizable",
       "set_overlay_icon",
       "set_position",
       "set_progress_bar",
       "set_resizable",
       "set_shadow",
       "set_simple_fullscreen",
       "set_size_constraints",
       "set_skip_taskbar",
       "set_theme",
       "set_title",
       "set_title_bar_style",
       "set_visible_on_all_workspaces",
       "show",
       "start_dragging",
       "start_resize_dragging",
       "toggle_maximize",
       "unmaximize",
       "unminimize"});
  add("dialog", "dialog", {"message", "save", "open"}, {});
  // m.back() is the dialog module only while these two lines directly follow its add call. "ask"
  // and "confirm" are permission names without commands of their own; both lead to the message
  // command.
  m.back().aliases = {{"ask", "message"}, {"confirm", "message"}};
  // Replaces the generated set so that the default also names the aliases.
  m.back().default_set = {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"};
  // The log, store and window-state modules are known here, but program() grants nothing from
  // them, so calls to their commands are refused as not allowed.
  add("log", "log", {"log"}, {});
  add("notification", "notification",
      {"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
       "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show",
       "batch", "list_channels", "delete_channel", "create_channel", "permission_state"},
      {});
  add("process", "process", {"exit", "restart"}, {});
  add("store", "store",
      {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
       "length", "reload", "save"},
      {});
  add("updater", "updater", {"check", "download", "install", "download_and_install"}, {});
  add("window-state", "window-state", {"filename", "restore_state", "save_window_state"}, {});
  return m;
}

}  // namespace

// Matches the whole text, with "?" for one character and "*" for any run, without recursion. It
// remembers only the latest star and, on a mismatch, lets that star take one more character. For
// "b*e" on "badge" the star takes "a", "d" and "g" in turn before the "e" matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing; mark is where the text after it begins.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Goes back to just after the star and moves mark on by one, so each retry makes progress
      // and the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so only other remaining pattern characters make the match fail.
  return p == pattern.size();
}

// A bad permission throws from here, so an object with only part of its grants is never handed
// out.
Capabilities::Capabilities(std::vector<PermissionModule> modules, std::vector<Capability> capabilities)
    : modules_(std::move(modules)) {
  for (const auto& cap : capabilities) {
    for (const auto& permission : cap.permissions) grant(permission, cap.windows);
  }
}

// Both windows get the same rights. The table is built on the first call, which is when a
// misspelled permission in this list would throw.
const Capabilities& Capabilities::program() {
  static const Capabilities caps(program_modules(),
                                 {{"default",
                                   {"main", "badge"},
                                   {"core:default", "core:window:allow-set-size", "dialog:default",
                                    "notification:default", "process:default", "updater:default"}}});
  return caps;
}

// Returns a pointer into modules_, valid as long as that vector is not changed, or null for an
// unknown id.
const PermissionModule* Capabilities::module_by_id(std::string_view id) const {
  for (const auto& m : modules_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Accepts three forms: "core:default", which expands to the default of nine core modules;
// "<module>:default", which expands to that module's default set; and "<module>:allow-<command>",
// which adds the windows to one command. The first two call grant again until only the third is
// left.
void Capabilities::grant(const std::string& permission, const std::vector<std::string>& windows) {
  if (permission == "core:default") {
    for (const char* sub : {"core:path", "core:event", "core:window", "core:webview", "core:app",
                            "core:image", "core:resources", "core:menu", "core:tray"}) {
      grant(std::string(sub) + ":default", windows);
    }
    return;
  }
  // The last colon is the separator because module ids may contain one:
  // "core:window:allow-set-size" splits into "core:window" and "allow-set-size".
  auto colon = permission.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("permission without module: " + permission);
  const PermissionModule* mod = module_by_id(std::string_view(permission).substr(0, colon));
  if (mod == nullptr) throw std::invalid_argument("unknown permission module: " + permission);
  const std::string name = permission.substr(colon + 1);
  if (name == "default") {
    for (const auto& p : mod->default_set) grant(mod->id + ":" + p, windows);
    return;
  }
  if (name.rfind("allow-", 0) != 0) throw std::invalid_argument("not an allow permission: " + permission);
  // Six is the length of "allow-".
  const std::string command_part = name.substr(6);
  for (const auto& command : mod->commands) {
    // A command is covered by its own hyphenated name or by an alias pointing to it, so
    // "allow-ask" ends up at message.
    bool covers = hyphenated(command) == command_part;
    for (const auto& [alias, target] : mod->aliases)
      covers = covers || (alias == command_part && target == command);
    if (!covers) continue;
    // The key uses the module's key name and the command with underscores, as check receives it:
    // "core:window:allow-set-size" is stored as "plugin:window|set_size".
    auto& patterns = grants_["plugin:" + mod->key_name + "|" + command];
    for (const auto& w : windows) {
      // Several permissions can reach one command, as ask, confirm and message do, so a window
      // already listed is not added again.
      if (std::find(patterns.begin(), patterns.end(), w) == patterns.end()) patterns.push_back(w);
    }
    return;
  }
  throw std::invalid_argument("permission names no command: " + permission);
}

// Tests in a fixed order: an unknown command is NotFound for any caller, a known one is NotAllowed
// for a caller that is not local whatever the grants say, and only then do the window patterns
// count.
AclDecision Capabilities::check(std::string_view key, std::string_view window_label, bool local) const {
  bool known = false;
  constexpr std::string_view kPrefix = "plugin:";
  auto bar = key.find('|');
  if (key.substr(0, kPrefix.size()) == kPrefix && bar != std::string_view::npos) {
    // The matched prefix contains no bar, so bar lies at or beyond its end and the subtraction
    // cannot wrap below zero.
    auto module_name = key.substr(kPrefix.size(), bar - kPrefix.size());
    auto command = key.substr(bar + 1);
    for (const auto& m : modules_) {
      if (m.key_name == module_name &&
          std::find(m.commands.begin(), m.commands.end(), command) != m.commands.end()) {
        known = true;
      }
    }
  }
  if (!known) return AclDecision::NotFound;
  if (!local) return AclDecision::NotAllowed;
  auto it = grants_.find(std::string(key));
  // A known command without a grant ends here, as "plugin:window|close" does with the program's
  // own table.
  if (it == grants_.end()) return AclDecision::NotAllowed;
  for (const auto& pattern : it->second) {
    if (glob_match(pattern, window_label)) return AclDecision::Allowed;
  }
  return AclDecision::NotAllowed;
}

// Meant for refusals only: every decision other than NotFound, Allowed included, gives the "not
// allowed" text.
std::string Capabilities::refusal_text(std::string_view key, AclDecision decision) {
  return "Command " + std::string(key) +
         (decision == AclDecision::NotFound ? " not found" : " not allowed by ACL");
}

// Aliases are not counted, so dialog adds 3.
std::size_t Capabilities::command_count() const {
  std::size_t n = 0;
  for (const auto& m : modules_) n += m.commands.size();
  return n;
}

// Counts two for each command and each alias, so dialog with 3 commands and 2 aliases adds 10.
// Default sets are not counted.
std::size_t Capabilities::permission_count() const {
  std::size_t n = 0;
  for (const auto& m : modules_) n += 2 * (m.commands.size() + m.aliases.size());
  return n;
}

}  // namespace vellorand::shell
