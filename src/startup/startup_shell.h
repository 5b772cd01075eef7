// The program's shell as start-up assembles it (the headless shell, or the platform's desktop shell):
// the plug-ins in start-up's order, the command dispatcher, the window-event handler and the set-up
// step, then the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "commands/dispatcher.h"
#include "platform/platform_folders.h"
#include "shell/headless_shell.h"
#include "startup/startup.h"

namespace vellorand::startup {

class ProgramStartupShell final : public StartupShell {
 public:
  // The set-up step, run on the main thread once the windows exist; its error ends the program.
  using SetupStep = std::function<Result<void>(shell::Shell& shell, commands::Dispatcher& dispatcher,
                                               const SetupInputs& inputs)>;

  // Makes the shell from its options once start-up has decided them.
  using ShellMaker = std::function<std::unique_ptr<shell::ProgramShell>(shell::HeadlessShellOptions)>;

  // `options` minus what start-up decides (identifier, window-state folder, process arguments); the
  // dispatcher runs its asynchronous commands on `tasks`, which outlives the shell. Without
  // `make_shell`, the headless shell.
  ProgramStartupShell(shell::HeadlessShellOptions options, std::shared_ptr<platform::PlatformFolders> folders,
                      SetupStep setup, TaskRuntime& tasks, ShellMaker make_shell = {});

  Result<ConfigurationFacts> build_configuration() override;
  void use_identifier(const std::string& identifier) override;
  void use_page_addresses(const shell::PageAddresses& addresses) override;
  void register_single_instance() override;
  void register_settings_store(std::shared_ptr<settings::StorePlugin> stores) override;
  void register_updater() override;
  void register_process() override;
  void register_dialogs() override;
  void register_notifications() override;
  void register_window_state(const WindowStateRule& rule) override;
  void register_log(const shell::SinkOptions& options) override;
  void register_handlers(const SetupInputs& inputs) override;
  // Prints the two pages' addresses on standard output once the bridge listens (none without a bridge).
  Result<int> run() override;

  // Both exist from the first plug-in registration on.
  shell::ProgramShell& shell();
  commands::Dispatcher& dispatcher();

 private:
  void ensure_shell();

  shell::HeadlessShellOptions options_;
  std::shared_ptr<platform::PlatformFolders> folders_;
  SetupStep setup_;
  TaskRuntime& tasks_;
  ShellMaker make_shell_;
  std::unique_ptr<shell::ProgramShell> shell_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  std::shared_ptr<settings::StorePlugin> stores_;
  std::optional<shell::SinkOptions> log_;
  std::optional<SetupInputs> inputs_;
  std::optional<std::string> single_instance_error_;
  bool handed_over_ = false;
};

}  // namespace vellorand::startup
