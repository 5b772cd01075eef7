// The switchboard's registration: it calls each module's own `register_*_commands`, handing each the part
// of the application state its bodies work on and what else they reach (store, platform, paths,
// process facts); it registers no body of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/dispatcher.h"
#include "platform/platform.h"
#include "runtime_paths/dev_identity.h"
#include "runtime_paths/runtime_paths.h"
#include "settings/store.h"
#include "win_hotkeys/hotkey_state.h"

namespace vellorand::commands {

// What the bodies reach besides the application state.
struct CommandEnvironment {
  std::shared_ptr<settings::StorePlugin> stores;
  platform::Platform platform;
  runtime_paths::RuntimeStoragePaths paths;
  // The shell's own log folder, which the bug-report bundle reads when the paths name none.
  std::optional<std::filesystem::path> app_log_dir = std::nullopt;
  // The table the keyboard hook reads: the process's own unless a test brings one.
  std::shared_ptr<win_hotkeys::HotkeyState> hotkeys = win_hotkeys::process_hotkey_state();
  // Facts of this process, asked at each call (tests give their own).
  std::function<std::vector<std::string>()> process_args = runtime_paths::collect_process_args;
  std::function<Result<std::string>()> executable_path = vellorand::runtime_paths::executable_path;
  std::function<runtime_paths::DevIdentity()> identity = runtime_paths::dev_identity;
};

// Registers the records and every body that exists; the first failure (a name registered twice) is
// the error.
Result<void> register_commands(Dispatcher& dispatcher, CommandEnvironment environment);

}  // namespace vellorand::commands
