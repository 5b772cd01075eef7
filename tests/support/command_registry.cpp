/*
 * Builds a dispatcher on a headless shell and fills it with the program's commands, in an order
 * that matters. The shell comes first because the dispatcher is built on it; the environment is
 * then filled and adjusted, and registration comes last so that it sees the adjusted version. A
 * call routed through the shell reaches the dispatcher by way of the invoke handler.
 */
#include "support/command_registry.h"

#include <stdexcept>

namespace vellorand::testing {

// Composes text only and creates no folder: for "/tmp/t" the history database is
// "/tmp/t/data/history.db".
runtime_paths::RuntimeStoragePaths storage_paths_in(const std::filesystem::path& folder) {
  runtime_paths::RuntimeStoragePaths paths;
  paths.using_custom_paths = true;
  paths.config_dir = (folder / "config").string();
  paths.data_dir = (folder / "data").string();
  paths.log_dir = (folder / "logs").string();
  paths.store_path = (folder / "config" / "vellorand-store.json").string();
  paths.history_db_path = (folder / "data" / "history.db").string();
  paths.recordings_dir = (folder / "data" / "audio_records").string();
  paths.api_key_target = "VellorandDesktopApiKeyTest";
  return paths;
}

CommandRegistry::CommandRegistry(std::function<void(commands::CommandEnvironment&)> adjust)
    : desktop_(std::make_shared<platform::sim::SimDesktop>()) {
  shell::HeadlessShellOptions options;
  options.serve_ipc = false;
  shell_ = std::make_unique<shell::HeadlessShell>(options);
  dispatcher_ = std::make_unique<commands::Dispatcher>(*shell_, tasks_);
  // Page calls routed through the shell reach the dispatcher, as start-up wires them.
  shell_->set_invoke_handler([this](shell::Invocation& call) { return dispatcher_->invoke(call); });
  environment_ = commands::CommandEnvironment{.stores = std::make_shared<settings::StorePlugin>(),
                                              .platform = platform::make_host_platform(desktop_),
                                              .paths = storage_paths_in(folder_.path())};
  if (adjust) adjust(environment_);
  auto registered = commands::register_commands(*dispatcher_, environment_);
  if (!registered.ok()) throw std::runtime_error("register_commands failed: " + registered.error());
}

CommandRegistry::~CommandRegistry() {
  // Members are destroyed in reverse order, so without this call the dispatcher and the shell
  // would go before the task runtime.
  tasks_.shutdown();
}

}  // namespace vellorand::testing
