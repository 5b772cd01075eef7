#include "lib/headless_start.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include "commands/register_commands.h"
#include "lib/log.h"
#include "lib/window_events.h"
#include "platform/sim/desktop.h"
#include "runtime_paths/runtime_paths.h"
#include "shell/app_config.h"

namespace vellorand::startup {

HeadlessStartupShell::HeadlessStartupShell(Options options)
    : options_(std::move(options)), config_(shell::app_config()) {}

HeadlessStartupShell::~HeadlessStartupShell() {
  // The dispatcher refers to the shell; the shell's registry holds the application state.
  dispatcher_.reset();
  live_shell_ = nullptr;
  shell_.reset();
}

Result<ConfigurationFacts> HeadlessStartupShell::build_configuration() {
  return ConfigurationFacts{config_.identifier, config_.product_name};
}

void HeadlessStartupShell::use_identifier(const std::string& identifier) {
  config_.identifier = identifier;
}

shell::HeadlessShell& HeadlessStartupShell::ensure_shell() {
  if (!shell_) {
    shell::HeadlessShellOptions o;
    o.config = config_;
    const auto paths = runtime_paths::runtime_storage_paths();
    if (paths.config_dir) {
      o.config_dir = *paths.config_dir;
    } else {
      o.config_dir = std::filesystem::path(paths.store_path).parent_path();
    }
    o.process_args = options_.process_args;
    o.working_dir = options_.working_dir;
    shell_ = std::make_unique<shell::HeadlessShell>(std::move(o));
    live_shell_ = shell_.get();
  }
  return *shell_;
}

void HeadlessStartupShell::register_single_instance() {
  auto& shell = ensure_shell();
  auto outcome =
      shell.register_single_instance([&shell](const std::vector<std::string>& args, const std::string& cwd) {
        lib::on_second_instance(shell, args, cwd);
      });
  if (!outcome.ok()) {
    single_instance_error_ = outcome.error();  // logged once the log sink exists
  } else if (outcome.value() == shell::SingleInstanceOutcome::HandedOver) {
    handed_over_ = true;
  }
}

void HeadlessStartupShell::register_settings_store(std::shared_ptr<settings::StorePlugin> stores) {
  stores_ = stores;
  ensure_shell().register_plugin<settings::StorePlugin>("store", std::move(stores));
}

void HeadlessStartupShell::register_updater() {
  auto& shell = ensure_shell();
  shell.register_updater(shell.config().updater);
}

void HeadlessStartupShell::register_process() {
  ensure_shell().register_process();
}
void HeadlessStartupShell::register_dialogs() {
  ensure_shell().register_dialogs();
}
void HeadlessStartupShell::register_notifications() {
  ensure_shell().register_notifications();
}

void HeadlessStartupShell::register_window_state(const WindowStateRule& rule) {
  shell::WindowStateOptions o;
  o.file_name = rule.file_name;
  o.denylist = rule.denylist;
  o.filter = [rule](const std::string& label) { return rule.keeps(label); };
  ensure_shell().register_window_state(std::move(o));
}

void HeadlessStartupShell::register_log(const log::SinkOptions& options) {
  auto configured = ensure_shell().register_log(options);
  if (!configured.ok()) log_error_ = configured.error();
}

void HeadlessStartupShell::register_handlers(const SetupInputs& inputs) {
  auto& shell = ensure_shell();
  dispatcher_ = std::make_unique<commands::Dispatcher>(shell);
  auto registered = commands::register_commands(*dispatcher_, commands::CommandEnvironment{
                                                                  .stores = stores_,
                                                                  .platform = options_.platform,
                                                                  .paths = inputs.paths,
                                                              });
  if (!registered.ok()) log::get("app_lib")->error("Command registration failed: {}", registered.error());
  shell.set_invoke_handler([this](shell::Invocation& call) { return dispatcher_->invoke(call); });
  lib::install_window_event_handler(shell, shell_store_opener(stores_, inputs.paths.store_path));
  setup_ = SetupContext{inputs, stores_, options_.platform, &system_clock()};
}

void HeadlessStartupShell::request_exit() {
  exit_requested_ = true;
  if (auto* shell = live_shell_.load()) shell->exit(0);
}

Result<int> HeadlessStartupShell::run() {
  if (handed_over_) {
    log::get("app_lib")->info("Another instance is running; it was asked to show its main window");
    return 0;
  }
  if (log_error_) log::get("app_lib")->warn("{}", *log_error_);
  if (single_instance_error_)
    log::get("app_lib")->warn("Single instance unavailable: {}", *single_instance_error_);
  if (!shell_ || !setup_) return Err{"Failed to setup app: the shell was not assembled"};
  return shell_->run([this](shell::Shell& shell) -> Result<void> {
    auto done = setup_app(shell, *setup_);
    if (!done.ok()) return Err{"Failed to setup app: " + done.error()};
    if (options_.on_ready) options_.on_ready(*shell_);
    if (options_.exit_after_setup || exit_requested_) shell.exit(0);
    return {};
  });
}

int run_headless_start() {
  // Blocked before any thread exists, so every thread inherits the mask and only the waiter below
  // receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const ProcessContext process = current_process();
  bool exit_after_setup = false;
  std::vector<std::string> args;
  for (const auto& native : process.native_args) args.push_back(argument_text(native));
  for (std::size_t i = 1; i < args.size(); ++i)
    exit_after_setup = exit_after_setup || args[i] == kExitAfterSetupOption;

  auto desktop = std::make_shared<platform::sim::SimDesktop>();
  const platform::Platform platform = platform::make_host_platform(desktop);

  Services services;
  services.folders = platform.folders;
  services.package = platform.package_identity;
  services.stores = std::make_shared<settings::StorePlugin>();

  HeadlessStartupShell::Options options;
  options.platform = platform;
  options.exit_after_setup = exit_after_setup;
  options.process_args = args;
  options.working_dir = process.working_folder ? process.working_folder->string() : std::string();
  options.on_ready = [](shell::HeadlessShell& shell) {
    // The pages' addresses carry the run's token: printed for whoever started the program, never logged.
    for (const char* label : {"main", "badge"}) {
      const auto url = shell.window_url(label);
      if (!url.empty()) std::printf("vellorand page %s: %s\n", label, url.c_str());
    }
    std::fflush(stdout);
  };
  HeadlessStartupShell shell(std::move(options));

  std::thread([&shell, signals] {
    int received = 0;
    if (sigwait(&signals, &received) == 0) shell.request_exit();
  }).detach();

  return run(shell, process, services);
}

}  // namespace vellorand::startup
