#include "lib/headless_start.h"

#include <csignal>

#include "lib/setup_storage.h"
#include "platform/linux/folders.h"
#include "platform/linux/host_computer_name.h"
#include "platform/linux/secret_service.h"
#include "platform/package_identity.h"

namespace vellorand::startup {

SetupOnlyShell::SetupOnlyShell(std::shared_ptr<platform::CredentialStore> credentials,
                               std::shared_ptr<platform::ComputerName> computer_name, bool exit_after_setup)
    : credentials_(std::move(credentials)),
      computer_name_(std::move(computer_name)),
      exit_after_setup_(exit_after_setup) {}

Result<ConfigurationFacts> SetupOnlyShell::build_configuration() {
  ConfigurationFacts facts{std::string(runtime_paths::kAppIdentifier), "Vellorand"};
  identifier_ = facts.identifier;
  return facts;
}

void SetupOnlyShell::use_identifier(const std::string& identifier) {
  identifier_ = identifier;
}
void SetupOnlyShell::register_single_instance() {
  plugins_.push_back("single-instance");
}
void SetupOnlyShell::register_settings_store(std::shared_ptr<settings::StorePlugin> stores) {
  stores_ = std::move(stores);
  plugins_.push_back("store");
}
void SetupOnlyShell::register_updater() {
  plugins_.push_back("updater");
}
void SetupOnlyShell::register_process() {
  plugins_.push_back("process");
}
void SetupOnlyShell::register_dialogs() {
  plugins_.push_back("dialog");
}
void SetupOnlyShell::register_notifications() {
  plugins_.push_back("notification");
}
void SetupOnlyShell::register_window_state(const WindowStateRule&) {
  plugins_.push_back("window-state");
}
void SetupOnlyShell::register_log(const log::SinkOptions& options) {
  log_ = options;
  plugins_.push_back("log");
}
void SetupOnlyShell::register_handlers(const SetupInputs& inputs) {
  inputs_ = inputs;
}

Result<int> SetupOnlyShell::run() {
  if (log_) (void)log::configure_sinks(*log_);  // a log file that cannot be opened is the sink's concern
  if (!inputs_ || !stores_) return Err{"Failed to setup app: the shell was not assembled"};

  log_startup_lines(*inputs_);
  create_storage_folders(inputs_->paths);
  const settings::ServiceAccess access{*credentials_, inputs_->paths.api_key_target, *computer_name_};
  auto store = open_store_with_defaults(inputs_->paths, *stores_, access);
  if (!store.ok()) return Err{"Failed to setup app: " + store.error()};
  if (exit_after_setup_) return 0;

  // No event loop yet: the process stays up until it is told to end.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

int run_headless_start() {
  // Blocked before any thread exists, so every thread inherits the mask and sigwait() receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const ProcessContext process = current_process();
  bool exit_after_setup = false;
  for (std::size_t i = 1; i < process.native_args.size(); ++i) {
    exit_after_setup = exit_after_setup || argument_text(process.native_args[i]) == kExitAfterSetupOption;
  }

  Services services;
  services.folders = std::make_shared<platform::linux_host::XdgFolders>();
  services.package = std::make_shared<platform::NoPackageIdentity>();
  services.stores = std::make_shared<settings::StorePlugin>();
  SetupOnlyShell shell(platform::linux_host::make_default_credential_store(),
                       std::make_shared<platform::linux_host::HostComputerName>(), exit_after_setup);
  return run(shell, process, services);
}

}  // namespace vellorand::startup
