// The program's dispatcher as start-up fills it and wires it to the shell, for tests that check what is
// registered or call it: a quiet headless shell (no bridge), the simulated desktop, and the settings
// store in a temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "commands/dispatcher.h"
#include "commands/register_commands.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "runtime_paths/runtime_paths.h"
#include "settings/store.h"
#include "shell/headless_shell.h"
#include "support/temp_dir.h"

namespace vellorand::testing {

// Storage paths below `folder`, as a profile root would give them (custom paths, a test credential
// target).
runtime_paths::RuntimeStoragePaths storage_paths_in(const std::filesystem::path& folder);

class CommandRegistry {
 public:
  // `adjust` may replace what the bodies reach (platform facilities, process facts) before they are
  // registered.
  explicit CommandRegistry(std::function<void(commands::CommandEnvironment&)> adjust = {});
  // Waits for the tasks still running first, while the shell they answer through is here.
  ~CommandRegistry();
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  commands::Dispatcher& dispatcher() { return *dispatcher_; }
  shell::HeadlessShell& shell() { return *shell_; }
  platform::sim::SimDesktop& desktop() { return *desktop_; }
  // What the bodies were registered with: the store plug-in, the platform and the storage paths.
  const commands::CommandEnvironment& environment() const { return environment_; }
  const TempDir& folder() const { return folder_; }
  // The runtime of the dispatcher's asynchronous commands, for a set-up run on this registry's shell.
  TaskRuntime& tasks() { return tasks_; }

 private:
  // First, so that it is still here for a late spawn (dropped once shut down).
  TaskRuntime tasks_{TaskRuntime::default_sizes()};
  TempDir folder_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  commands::CommandEnvironment environment_;
};

}  // namespace vellorand::testing
