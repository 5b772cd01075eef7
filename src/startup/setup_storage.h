// The storage part of the set-up step, in its order: the start-up log lines, the folders, and the
// settings store with its defaults and environment seeds. The set-up step calls these three around
// its other steps (the history database comes between the folders and the store).
#pragma once

#include <memory>

#include "base/result.h"
#include "settings/backend_config.h"
#include "settings/store.h"
#include "startup/startup.h"

namespace vellorand::startup {

// "Vellorand v2 starting (...)", "Runtime storage paths: ..." and, in development mode, "Development
// identity active (...)", at level info under `app_lib`.
void log_startup_lines(const SetupInputs& inputs);

// Creates config_dir, data_dir, log_dir and recordings_dir (when present), with their parents; a
// failure is logged as a warning and the next folder follows.
void create_storage_folders(const runtime_paths::RuntimeStoragePaths& paths);

// Opens the store at the record's store path and writes its defaults and seeds. A store that cannot be
// loaded ends set-up with its error, and its file is left as it is.
Result<std::shared_ptr<settings::SettingsStore>> open_store_with_defaults(
    const runtime_paths::RuntimeStoragePaths& paths, settings::StorePlugin& stores,
    const settings::ServiceAccess& access);

}  // namespace vellorand::startup
