// `create_bug_report_bundle` on the running program: the bundle's sources read from the application state,
// the settings store, the platform and the storage paths.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/json_io.h"
#include "base/result.h"
#include "bug_report/bundle.h"
#include "command_registry/command_registry.h"
#include "platform/platform.h"
#include "runtime_paths/dev_identity.h"
#include "runtime_paths/runtime_paths.h"
#include "state/app_state.h"

namespace vellorand::bug_report {

// What the command reaches besides the application state.
struct BundleCommandDeps {
  platform::Platform platform;
  runtime_paths::RuntimeStoragePaths paths;
  std::optional<std::filesystem::path> app_log_dir;  // the shell's log folder
  std::function<runtime_paths::DevIdentity()> identity = runtime_paths::dev_identity;
};

BundleSources bundle_sources(state::AppState& app, const BundleCommandDeps& deps);

Result<json::OrderedJson> create_bug_report_bundle_command(state::AppState& app,
                                                           const BundleCommandDeps& deps,
                                                           const CreateBugReportBundleInput& input);

// Registers the bundle's input record, `create_bug_report_bundle` and `backend_upload_bug_report`.
void register_bug_report_commands(command_registry::Registrar& r, const BundleCommandDeps& deps);

}  // namespace vellorand::bug_report
