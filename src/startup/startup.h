// Start-up: everything the process does before the shell's event loop takes the main thread. The
// environment files, the command line and the development identity, the storage paths (resolved once,
// cached and exported), the application configuration (built on a thread of its own with an 8 MiB
// stack), telemetry and the panic hook; then the shell's plug-ins in their fixed order, the handlers,
// and the loop. Only the main thread runs here, apart from the configuration thread, which is joined.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/package_identity.h"
#include "platform/platform_folders.h"
#include "runtime_paths/dev_identity.h"
#include "runtime_paths/runtime_paths.h"
#include "settings/store.h"
#include "shell/embedded_assets.h"
#include "shell/log_sinks.h"

namespace vellorand::startup {

// What the process gives start-up: its arguments as the system gives them (program path first) and
// where it runs. None for a folder that cannot be read.
struct ProcessContext {
  std::vector<std::string> native_args;
  std::optional<std::filesystem::path> working_folder;
  std::optional<std::filesystem::path> executable;
};
ProcessContext current_process();

// What the configuration thread reports back.
struct ConfigurationFacts {
  std::string identifier;    // "com.vellorand.desktop"
  std::string product_name;  // "Vellorand": names the log file
};

// What the set-up step receives from start-up.
struct SetupInputs {
  runtime_paths::RuntimeStoragePaths paths;
  runtime_paths::DevIdentity dev;
  std::string identifier;         // the identifier in use (the development one in development mode)
  std::vector<std::string> args;  // the process arguments, converted and trimmed
};

// The window-state plug-in's rule: the file, and the windows whose state is saved and restored.
struct WindowStateRule {
  std::string file_name = ".window-state.json";
  // Inside the profile when one is given, like everything else the program writes; empty: the shell's
  // own folder for the identifier.
  std::filesystem::path folder;
  std::vector<std::string> denylist = {"badge"};
  bool keeps(const std::string& label) const { return label != "badge"; }
};

// What start-up needs of the shell. Main thread only, except build_configuration.
class StartupShell {
 public:
  virtual ~StartupShell() = default;

  // Builds the application configuration with its embedded files and permission tables. Runs on the
  // configuration thread; an error (or an exception) is fatal.
  virtual Result<ConfigurationFacts> build_configuration() = 0;
  // Development mode: the configuration's identifier is replaced; everything the shell derives from it
  // (the single-instance scope, its default folders) follows.
  virtual void use_identifier(const std::string& identifier) = 0;
  // The service addresses this run was given, which the pages use in place of their built-in ones.
  virtual void use_page_addresses(const shell::PageAddresses& addresses) = 0;

  // The plug-ins, which start-up registers in exactly this order.
  virtual void register_single_instance() = 0;  // a second start shows and focuses "main"
  virtual void register_settings_store(std::shared_ptr<settings::StorePlugin> stores) = 0;
  virtual void register_updater() = 0;  // not for a packaged application
  virtual void register_process() = 0;
  virtual void register_dialogs() = 0;
  virtual void register_notifications() = 0;
  virtual void register_window_state(const WindowStateRule& rule) = 0;
  virtual void register_log(const shell::SinkOptions& options) = 0;

  // The command dispatcher, the set-up step (which receives `inputs`) and the window-event handler.
  virtual void register_handlers(const SetupInputs& inputs) = 0;

  // Builds the application, initialises the plug-ins, runs the event loop (creating the windows and
  // running the set-up step when it is ready) and returns the exit code asked of it; or the fatal
  // message ("Failed to setup app: " and the error, for a failed set-up step).
  virtual Result<int> run() = 0;
};

// The system services start-up uses.
struct Services {
  std::shared_ptr<platform::PlatformFolders> folders;
  std::shared_ptr<platform::PackageIdentity> package;
  // Opens the telemetry file when telemetry is enabled; failures are its own to ignore.
  std::function<void()> init_telemetry;
  std::shared_ptr<settings::StorePlugin> stores;
};

// What the steps before the shell leave behind.
struct PreparedProcess {
  SetupInputs inputs;
  ConfigurationFacts config;
};

// Steps 1 to 9: environment files, arguments, development identity, storage paths (cached and
// exported), the configuration thread, the development identifier, telemetry, the panic hook. The
// error is a fatal message.
Result<PreparedProcess> prepare_process(StartupShell& shell, const ProcessContext& process,
                                        Services& services);

// Steps 10 and 11: the plug-ins in their order (no updater for a packaged application) and the
// handlers.
void assemble_shell(StartupShell& shell, const PreparedProcess& prepared, Services& services);

// The whole start-up, then the event loop. Returns the process's exit code; a fatal error is printed to
// standard error and gives 1.
int run(StartupShell& shell, const ProcessContext& process, Services& services);

// The storage paths' variables for the rest of the process: VELLORAND_STORE_PATH and
// VELLORAND_API_KEY_TARGET always, VELLORAND_HISTORY_DB_PATH, VELLORAND_RECORDINGS_DIR and
// VELLORAND_LOG_DIR when the record has them, each replacing an inherited value.
void export_storage_paths(const runtime_paths::RuntimeStoragePaths& paths);

inline constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. Fails when the thread
// cannot be created or `body` throws.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace vellorand::startup
