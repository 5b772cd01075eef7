#include "support/command_registry.h"

#include <stdexcept>

namespace vellorand::testing {

CommandRegistry::CommandRegistry(std::function<void(commands::CommandEnvironment&)> adjust)
    : desktop_(std::make_shared<platform::sim::SimDesktop>()) {
  shell::HeadlessShellOptions options;
  options.serve_ipc = false;
  shell_ = std::make_unique<shell::HeadlessShell>(options);
  dispatcher_ = std::make_unique<commands::Dispatcher>(*shell_);
  // Page calls routed through the shell reach the dispatcher, as start-up wires them.
  shell_->set_invoke_handler([this](shell::Invocation& call) { return dispatcher_->invoke(call); });
  runtime_paths::RuntimeStoragePaths paths;
  paths.using_custom_paths = true;
  paths.config_dir = (folder_ / "config").string();
  paths.data_dir = (folder_ / "data").string();
  paths.log_dir = (folder_ / "logs").string();
  paths.store_path = (folder_ / "config" / "vellorand-store.json").string();
  paths.history_db_path = (folder_ / "data" / "history.db").string();
  paths.recordings_dir = (folder_ / "data" / "audio_records").string();
  paths.api_key_target = "VellorandDesktopApiKeyTest";
  environment_ = commands::CommandEnvironment{.stores = std::make_shared<settings::StorePlugin>(),
                                              .platform = platform::make_host_platform(desktop_),
                                              .paths = paths};
  if (adjust) adjust(environment_);
  auto registered = commands::register_commands(*dispatcher_, environment_);
  if (!registered.ok()) throw std::runtime_error("register_commands failed: " + registered.error());
}

}  // namespace vellorand::testing
