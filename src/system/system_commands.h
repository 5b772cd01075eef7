// The page's commands on the system around the program: opening a link, the log folder or a file's
// folder, what this platform can do, whether the advanced settings are switched on, and the cache key of
// the service account. Main thread; the opens wait (a bounded wait) for the helper program.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "base/json_io.h"
#include "base/result.h"
#include "command_registry/command_registry.h"
#include "platform/opener.h"
#include "platform/platform.h"

namespace vellorand::system {

// Command `open_external_url`: only http and https links, trimmed, letter case kept.
Result<void> open_external_url(platform::Opener& opener, std::string_view url);

// Command `open_log_folder`, for the log folder of the storage paths (none when they have none).
Result<void> open_log_folder(platform::Opener& opener, const std::optional<std::string>& log_dir);

// Command `reveal_in_file_manager`: an existing file or folder, shown in the file manager.
Result<void> reveal_in_file_manager(platform::Opener& opener, std::string_view path);

// Command `is_advanced_settings_enabled` over the process arguments (program path first): the last of
// "--show-advanced-settings" / "--advanced-settings", bare or with "=" and a true or false word, decides.
bool advanced_settings_flag(std::span<const std::string> args);

// Command `backend_content_cache_scope`: SHA-256 over the client's base URL, a zero byte, its key, a zero
// byte and its device id (nothing without one), as 64 lower-case hexadecimal digits.
std::string content_cache_scope(const backend::BackendClient& client);

// Command `get_platform_capabilities`: the fourteen members, in order, of a Windows machine.
json::OrderedJson platform_capabilities(const std::string& api_key_storage_mode);

// What the system commands reach besides the service client.
struct SystemCommandEnv {
  platform::Platform platform;                             // the opener and the credential store
  std::optional<std::string> log_dir;                      // of the storage paths
  std::function<std::vector<std::string>()> process_args;  // asked at each call, program path first
};

// Registers the commands above and the permission steps, which Windows never asks for.
void register_system_commands(command_registry::Registrar& r, const SystemCommandEnv& env,
                              const command_registry::Reach<backend::ServiceCommandState>& service);

}  // namespace vellorand::system
