// The settings commands the store answers alone: the readers and setters of the settings groups, the
// trigger maps and profile choices, the service configuration and the facts of this installation, with
// the readers of the records they take; and those that also reach the service client the application
// holds (the service configuration, the instruction settings, the identity of this run).
#pragma once

#include <functional>
#include <string>

#include "backend/command_frame.h"
#include "base/result.h"
#include "command_registry/command_registry.h"
#include "platform/platform.h"
#include "runtime_paths/dev_identity.h"
#include "settings/setting_groups.h"
#include "window_events/window_events.h"

namespace vellorand::settings {

struct SettingCommandEnv {
  StoreOpener open;
  platform::Platform platform;
  std::string credential_target;  // api_key_target of the storage paths
  // Facts of this process, asked at each call.
  std::function<runtime_paths::DevIdentity()> identity;
  std::function<Result<std::string>()> executable_path;
};

// The records of the settings groups and the service configuration.
void register_setting_records(command_registry::CommandRegistry& registry);
void register_setting_commands(command_registry::Registrar& r, const SettingCommandEnv& env);

// What the bodies that reach the running program read of the application state, for one call.
struct ServiceSettingsView {
  backend::ServiceCommandState service;  // the client slot ("lock") and the mock flag
  StoreOpener app_store;                 // the store as the application opens it
  const std::string& session_id;
  const std::string& app_version;
  window_events::WindowEvents* events;  // none: nothing is announced
};

// The instruction settings' record, `get_instruction_settings`, `set_instruction_settings`,
// `set_backend_config` (which replaces the client), `get_runtime_identity`.
void register_service_setting_commands(command_registry::Registrar& r, const SettingCommandEnv& env,
                                       const command_registry::Reach<ServiceSettingsView>& app);

}  // namespace vellorand::settings
