/*
 * Records how the process was started, creates the storage folders and opens the settings store,
 * all from the storage paths that start-up resolved. The functions keep no state between them; the
 * caller passes in what each needs. A folder that cannot be created costs only a warning, while a
 * store that cannot be opened is handed back as an error.
 */
#include "startup/setup_storage.h"

#include <system_error>

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "settings/store_defaults.h"
#include "shell/log_sinks.h"

namespace vellorand::startup {

namespace fs = std::filesystem;

void log_startup_lines(const SetupInputs& inputs) {
  auto logger = log::get("app_lib");
  logger->info("Vellorand v2 starting (mock_hardware={}, mock_backend={}, log_level={}, custom_paths={})",
               env::env_switch("VELLORAND_MOCK_HARDWARE"), env::env_switch("VELLORAND_MOCK_BACKEND"),
               log::level_name(log::level_from_env()), inputs.paths.using_custom_paths);
  logger->info("Runtime storage paths: {}", runtime_paths::debug_text(inputs.paths));
  if (inputs.dev.dev) {
    const std::string reason =
        inputs.dev.reason ? "Some(" + std::string(to_string(*inputs.dev.reason)) + ")" : std::string("None");
    logger->info("Development identity active (reason={}, identifier={}, global_shortcuts={})", reason,
                 inputs.identifier, inputs.dev.global_shortcuts);
  }
}

void create_storage_folders(const runtime_paths::RuntimeStoragePaths& paths) {
  const std::pair<const char*, const std::optional<std::string>*> folders[] = {
      {"config", &paths.config_dir},
      {"data", &paths.data_dir},
      {"logs", &paths.log_dir},
      {"recordings", &paths.recordings_dir},
  };
  for (const auto& [label, folder] : folders) {
    // The table points into `paths`, so one star reaches the optional and two reach its text. A
    // folder the record does not have is skipped.
    if (!*folder) continue;
    std::error_code ec;
    // With `ec` a failure is reported instead of thrown, so one bad folder does not stop the loop.
    // A folder that already exists is not an error.
    fs::create_directories(utf8::to_path(**folder), ec);
    if (ec) log::get("app_lib")->warn("Failed to create {} directory {}: {}", label, **folder, ec.message());
  }
}

Result<std::shared_ptr<settings::SettingsStore>> open_store_with_defaults(
    const runtime_paths::RuntimeStoragePaths& paths, settings::StorePlugin& stores,
    const settings::ServiceAccess& access) {
  auto store = stores.open(utf8::to_path(paths.store_path));
  if (!store.ok()) return store;
  settings::apply_store_defaults(**store, access);
  return store;
}

}  // namespace vellorand::startup
