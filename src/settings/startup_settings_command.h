// Command `set_startup_settings`: the three window preferences in the settings store, then launch at
// login (the per-user Run value), then `window_prefs_changed` with the settings read again.
#pragma once

#include <functional>
#include <string>

#include "base/json_io.h"
#include "base/result.h"
#include "platform/run_value.h"
#include "runtime_paths/dev_identity.h"
#include "settings/setting_groups.h"
#include "settings/store.h"
#include "window_events/window_events.h"

namespace vellorand::settings {

struct StartupSettingsDeps {
  std::function<settings::OpenStore()> open_store;
  platform::RunValue& run_value;
  runtime_paths::DevIdentity identity;
  std::function<Result<std::string>()> executable_path;
  // Where `window_prefs_changed` goes with the record, to every window, delivery failures ignored.
  window_events::WindowEvents& events;
};

// The settings read back after the change (their `launch_at_login` is what the Run value says), or the
// launch-at-login failure; the window preferences are saved and the event sent either way. A store that
// cannot be opened or saved fails before anything else happens.
Result<json::OrderedJson> set_startup_settings(const StartupSettingsDeps& deps,
                                               const settings::StartupSettings& submitted);

}  // namespace vellorand::settings
