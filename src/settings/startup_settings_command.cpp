/*
 * Applies a submitted group of startup preferences in two stages, since they live in two places:
 * three go to the settings store in one commit, launch at login goes to the Run value. A store
 * failure ends the call before the Run value is touched. After that, the outcome of the Run value
 * step is held back until the settings have been read again and sent to the windows.
 */
#include "settings/startup_settings_command.h"

#include "settings/store_keys.h"

namespace vellorand::settings {

namespace {

std::string with_status(const char* text, const platform::OsError& error) {
  return std::string(text) + " (" + std::to_string(error.code) + ")";
}

// Launch at login as asked: never in development mode; the program started with "--autostart" otherwise.
Result<void> apply_launch_at_login(const StartupSettingsDeps& deps, bool launch) {
  // Neither branch touches the Run value: asking for launch is an error, asking for none succeeds.
  if (deps.identity.dev) {
    if (launch) return Err{"launch at login is disabled in development mode"};
    return {};
  }
  if (launch) {
    auto program = deps.executable_path();
    if (!program.ok()) return Err{program.error()};
    auto written = deps.run_value.set(settings::kRunValueName, program.value(), {"--autostart"});
    if (!written.ok()) return Err{with_status("autostart registration failed", written.error())};
    return {};
  }
  if (!settings::is_launch_at_login_enabled(deps.run_value, deps.identity)) return {};
  auto removed = deps.run_value.remove(settings::kRunValueName);
  // The value can vanish between the check above and this removal; it is then already gone, as
  // wanted.
  if (!removed.ok() && removed.error().code != platform::kErrorFileNotFound) {
    return Err{with_status("autostart removal failed", removed.error())};
  }
  return {};
}

}  // namespace

Result<json::OrderedJson> set_startup_settings(const StartupSettingsDeps& deps,
                                               const settings::StartupSettings& submitted) {
  auto store = deps.open_store();
  if (!store.ok()) return Err{store.error()};
  auto saved = store.value()->commit(
      {{settings::keys::kStartMinimizedToTray, submitted.minimize_to_tray_on_launch},
       {settings::keys::kCloseToTray, submitted.close_to_tray},
       {settings::keys::kBadgeVisibility, settings::parse_badge_visibility(submitted.badge_visibility)}});
  if (!saved.ok()) return Err{saved.error()};

  // Kept rather than returned at once, so the windows still hear of the preferences just saved.
  const auto launch = apply_launch_at_login(deps, submitted.launch_at_login);
  const auto current =
      settings::to_json(settings::load_startup_settings(deps.open_store(), deps.run_value, deps.identity));
  (void)deps.events.emit_to_all_windows("window_prefs_changed", current);
  if (!launch.ok()) return Err{launch.error()};
  return current;
}

}  // namespace vellorand::settings
