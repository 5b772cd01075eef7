/*
 * Holds the options until the first registration, then makes the shell and its dispatcher once and
 * passes each later registration on to them. Identifier and page addresses must be set before that
 * moment, because the shell is made from the options as they then stand. Some steps only leave a
 * record: the single-instance outcome, the log options and the set-up inputs are kept in members,
 * and `run` acts on them before or while the loop starts.
 */
#include "startup/startup_shell.h"

#include <iostream>

#include "base/log.h"
#include "base/utf8.h"
#include "startup/window_events.h"

namespace vellorand::startup {

ProgramStartupShell::ProgramStartupShell(shell::HeadlessShellOptions options,
                                         std::shared_ptr<platform::PlatformFolders> folders, SetupStep setup,
                                         TaskRuntime& tasks, ShellMaker make_shell)
    : options_(std::move(options)),
      folders_(std::move(folders)),
      setup_(std::move(setup)),
      tasks_(tasks),
      make_shell_(std::move(make_shell)) {}

Result<ConfigurationFacts> ProgramStartupShell::build_configuration() {
  const shell::AppConfig& config = shell::app_config();
  // Both checks need only data already in memory, so this can run on the configuration thread
  // before a shell exists.
  if (config.windows.empty() || shell::find_asset(options_.assets, "/index.html") == nullptr) {
    return Err{"the application configuration has no window or no page"};
  }
  return ConfigurationFacts{options_.config.identifier, options_.config.product_name};
}

void ProgramStartupShell::use_identifier(const std::string& identifier) {
  options_.config.identifier = identifier;
}

void ProgramStartupShell::use_page_addresses(const shell::PageAddresses& addresses) {
  options_.page_addresses = addresses;
}

void ProgramStartupShell::ensure_shell() {
  if (shell_) return;
  // The shell's own folder for the identifier in use, as the window-state plug-in keeps it.
  if (options_.config_dir.empty() && folders_) {
    // A folder given in the options is kept. Otherwise the identifier "com.vellorand.desktop"
    // gives a folder of that name under the roaming one; if that cannot be found, the option stays
    // empty.
    if (auto roaming = folders_->roaming_app_data())
      options_.config_dir = *roaming / options_.config.identifier;
  }
  shell_ = make_shell_ ? make_shell_(options_) : std::make_unique<shell::HeadlessShell>(options_);
  // The dispatcher is built on a reference to the shell. It is declared after `shell_` in the
  // class, so it is destroyed first.
  dispatcher_ = std::make_unique<commands::Dispatcher>(*shell_, tasks_);
}

shell::ProgramShell& ProgramStartupShell::shell() {
  ensure_shell();
  return *shell_;
}

commands::Dispatcher& ProgramStartupShell::dispatcher() {
  ensure_shell();
  return *dispatcher_;
}

void ProgramStartupShell::register_single_instance() {
  ensure_shell();
  auto outcome = shell_->register_single_instance(
      [shell = shell_.get()](const std::vector<std::string>& args, const std::string& cwd) {
        on_second_instance(*shell, args, cwd);
      });
  // This method returns nothing, so the outcome is stored and the remaining plug-ins are still
  // registered; `run` decides what it means.
  if (!outcome.ok()) {
    single_instance_error_ = outcome.error();
  } else {
    handed_over_ = outcome.value() == shell::SingleInstanceOutcome::HandedOver;
  }
}

void ProgramStartupShell::register_settings_store(std::shared_ptr<settings::StorePlugin> stores) {
  ensure_shell();
  // A share is kept here before the other is moved into the shell, because register_handlers needs
  // the plug-in later.
  stores_ = stores;
  shell_->register_plugin("store", std::move(stores));
}

void ProgramStartupShell::register_updater() {
  ensure_shell();
  shell_->register_updater(options_.config.updater);
}

void ProgramStartupShell::register_process() {
  ensure_shell();
  shell_->register_process();
}

void ProgramStartupShell::register_dialogs() {
  ensure_shell();
  shell_->register_dialogs();
}

void ProgramStartupShell::register_notifications() {
  ensure_shell();
  shell_->register_notifications();
}

void ProgramStartupShell::register_window_state(const WindowStateRule& rule) {
  ensure_shell();
  // The rule is copied into the callback, since the caller's own is a local that is gone by the
  // time the loop runs.
  shell_->register_window_state({rule.file_name, rule.denylist,
                                 [rule](const std::string& label) { return rule.keeps(label); },
                                 rule.folder});
}

void ProgramStartupShell::register_log(const shell::SinkOptions& options) {
  log_ = options;
}

void ProgramStartupShell::register_handlers(const SetupInputs& inputs) {
  ensure_shell();
  inputs_ = inputs;
  shell_->set_invoke_handler(
      [d = dispatcher_.get()](shell::Invocation& invocation) { return d->invoke(invocation); });
  // The handler gets its own copies of the plug-in and path, so it does not reach back into this
  // object. The store must be registered before this point, or the handler only ever gets the
  // error below.
  auto stores = stores_;
  const auto store_path = utf8::to_path(inputs.paths.store_path);
  install_window_event_handler(*shell_, [stores, store_path]() -> settings::OpenStore {
    if (!stores) return Err{"no settings store plug-in"};
    return stores->open(store_path);
  });
}

Result<int> ProgramStartupShell::run() {
  // These checks come before the loop, so neither a failed single-instance registration nor a
  // handed-over start runs the set-up step. A hand-over counts as success and gives 0.
  if (single_instance_error_) return Err{"single instance: " + *single_instance_error_};
  if (handed_over_) return 0;  // the running instance shows its main window
  if (!shell_ || !inputs_) return Err{"the shell was not assembled"};
  // The log sink comes to life while the shell builds the application, before the set-up step.
  // A log file that cannot be opened is not reported: the other outputs still work.
  if (log_) (void)shell_->register_log(*log_);
  auto code = shell_->run([this](shell::Shell& s) -> Result<void> {
    // Only a shell with a bridge has addresses: the Windows program's windows show their pages themselves.
    for (const auto& label : s.window_labels()) {
      if (const auto url = shell_->window_url(label); !url.empty())
        std::cout << label << ": " << url << std::endl;
    }
    // Without a set-up step the loop simply runs.
    if (!setup_) return {};
    auto set_up = setup_(s, *dispatcher_, *inputs_);
    if (!set_up.ok()) return Err{"Failed to setup app: " + set_up.error()};
    return {};
  });
  return code;
}

}  // namespace vellorand::startup
