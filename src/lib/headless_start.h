// The program's start on this machine: every start-up step over the headless shell, whose event loop
// then runs until the program asks it to end (tray quit, closing "main", the page's exit) or the
// process receives SIGINT or SIGTERM (exit code 0). "--vellorand-exit-after-setup" ends the loop as
// soon as set-up is done (tests use it).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "platform/platform.h"
#include "shell/headless_shell.h"

namespace vellorand::startup {

inline constexpr const char* kExitAfterSetupOption = "--vellorand-exit-after-setup";

// Start-up's view of the headless shell. The shell itself is made when the first plug-in is
// registered, after the development identifier is known.
class HeadlessStartupShell final : public StartupShell {
 public:
  struct Options {
    platform::Platform platform;
    bool exit_after_setup = false;
    std::vector<std::string> process_args;
    std::string working_dir;
    // Called on the main thread once set-up is done, with the shell (the pages' addresses are known).
    std::function<void(shell::HeadlessShell&)> on_ready;
  };
  explicit HeadlessStartupShell(Options options);
  ~HeadlessStartupShell() override;

  Result<ConfigurationFacts> build_configuration() override;
  void use_identifier(const std::string& identifier) override;
  void register_single_instance() override;
  void register_settings_store(std::shared_ptr<settings::StorePlugin> stores) override;
  void register_updater() override;
  void register_process() override;
  void register_dialogs() override;
  void register_notifications() override;
  void register_window_state(const WindowStateRule& rule) override;
  void register_log(const log::SinkOptions& options) override;
  void register_handlers(const SetupInputs& inputs) override;
  Result<int> run() override;

  // Ends the loop with code 0 (any thread); before run() it ends it as soon as it starts.
  void request_exit();

 private:
  shell::HeadlessShell& ensure_shell();

  Options options_;
  shell::AppConfig config_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  std::shared_ptr<settings::StorePlugin> stores_;
  std::optional<SetupContext> setup_;
  std::atomic<shell::HeadlessShell*> live_shell_{nullptr};  // read by the signal waiter
  std::atomic<bool> exit_requested_{false};
  bool handed_over_ = false;
  std::optional<std::string> single_instance_error_;
  std::optional<std::string> log_error_;
};

// main(): the start-up with this machine's platform (the simulated desktop) and the headless shell.
int run_headless_start();

}  // namespace vellorand::startup
