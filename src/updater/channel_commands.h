// The page's update commands: `updater_check_channel` (is a newer build offered on a channel?) and
// `updater_install_channel` (download, verify and install the update the last check found). Both run as
// tasks; the network is waited for without any lock held, and the pending-update slot's lock is taken
// only to read or replace its content.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "command_registry/command_registry.h"
#include "platform/platform.h"
#include "runtime_paths/dev_identity.h"
#include "updater/update_feed.h"
#include "updater/updater_service.h"
#include "window_events/window_events.h"

namespace vellorand::updater {

using PendingUpdateSlot = Guarded<std::optional<Update>>;

// What the commands reach besides the updater's environment.
struct UpdateCommandState {
  PendingUpdateSlot& pending;
  bool packaged = false;  // asked of the system for this call
  bool dev_mode = false;  // development mode of this process
  // Where `updater_download_event` goes, to every window, delivery failures ignored; none: not sent.
  window_events::WindowEvents* events = nullptr;
  std::function<void(int code)> exit;  // ends the process
};

inline constexpr const char* kPackagedRefusal = "Updater is managed by Microsoft Store for packaged builds.";
inline constexpr const char* kDevBuildRefusal = "Updates cannot be installed from a development build.";
inline constexpr const char* kNoPendingUpdate = "No pending update. Run an update check first.";

// The feed base address: the configuration's first updater endpoint (or the override that replaces it)
// without its channel file name; the built-in base when there is none.
std::string feed_base(const UpdaterEnvironment& environment);

// Metadata of the update found, or null. `channel` and `allow_downgrades` as the page gave them (none:
// "stable", false).
Result<json::OrderedJson> updater_check_channel(const UpdaterEnvironment& environment,
                                                UpdateCommandState& state,
                                                const std::optional<std::string>& channel,
                                                std::optional<bool> allow_downgrades);

// Ends the process once the installer has started; replies null only when it returns at all.
Result<json::OrderedJson> updater_install_channel(const UpdaterEnvironment& environment,
                                                  UpdateCommandState& state);

// Registers the two commands above. They reach the updater that start-up set as the shell's updater hook;
// a packaged build (asked of `package_identity` at each call) has none and refuses before looking.
// `app` gives the pending slot, the event and the exit; `packaged` and `dev_mode` are filled here.
void register_updater_commands(command_registry::Registrar& r,
                               std::shared_ptr<platform::PackageIdentity> package_identity,
                               std::function<runtime_paths::DevIdentity()> identity,
                               const command_registry::Reach<UpdateCommandState>& app);

}  // namespace vellorand::updater
