// The program's dispatcher as start-up fills it, for tests that check what is registered: a quiet
// headless shell (no bridge), the simulated desktop, and the settings store in a temporary folder.
#pragma once

#include <filesystem>
#include <memory>

#include "commands/dispatcher.h"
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
  CommandRegistry();
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  commands::Dispatcher& dispatcher() { return *dispatcher_; }
  shell::HeadlessShell& shell() { return *shell_; }
  platform::sim::SimDesktop& desktop() { return *desktop_; }

 private:
  TempDir folder_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace vellorand::testing
