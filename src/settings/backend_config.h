// The service configuration: base URL, credential, device identity and the three trigger profiles.
// Everything but the credential lives in the settings store; the credential lives only in the
// credential vault, never in the store and never in a log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "base/result.h"
#include "platform/computer_name.h"
#include "platform/credentials.h"
#include "settings/store.h"

namespace vellorand::settings {

struct BackendConfig {
  std::string base_url;
  std::string api_key;  // empty when none is stored
  std::optional<std::string> device_id;
  std::optional<std::string> device_platform;
  std::optional<std::string> device_label;
  std::optional<std::uint64_t> voice_profile_id;
  std::optional<std::uint64_t> dual_profile_id;
  std::optional<std::uint64_t> text_action_profile_id;

  bool operator==(const BackendConfig&) const = default;
};

// Fields in declaration order, absent values as null. This is the reply the page edits, so it
// carries the credential: never log it.
json::OrderedJson to_json(const BackendConfig& config);
// From the page: `base_url` and `api_key` required, the rest nullable; errors name "BackendConfig".
BackendConfig backend_config_from_json(const json::Json& value);

// What reading and writing the configuration needs from the system.
struct ServiceAccess {
  platform::CredentialStore& credentials;
  std::string credential_target;  // api_key_target of the storage paths
  platform::ComputerName& computer_name;
};

// The instance list compiled into the program: {"updated_at", "instances": [{"id", "display_name",
// "address", "tags"}]}, beta first, then "prod1".
const std::string& embedded_instance_list();

// The service this run was given in its environment: VELLORAND_BACKEND_URL, else
// VELLORAND_DEFAULT_BACKEND_URL (trimmed, as given); none when neither is set.
std::optional<std::string> run_backend_url();

// The release host a development run was given: VELLORAND_DEV_RELEASE_HOST (trimmed, without trailing
// "/"), read only when `development` (a development build, or development mode); none otherwise. It
// stands for the built-in release host: update feeds, release notes and the instance list.
inline constexpr const char* kDevReleaseHostVariable = "VELLORAND_DEV_RELEASE_HOST";
std::optional<std::string> dev_release_host(bool development);

// The run's service (run_backend_url), the list's "prod1"
// address ("https://" added when it has no http(s) scheme), the second built-in address, and last
// the production address. Never empty.
std::string default_backend_url();
std::string default_backend_url(std::string_view instance_list, std::string_view second_production_url,
                                std::string_view production_url);

// "desktop-windows" / "desktop-macos" / "desktop-linux" for the known names (any case, trimmed);
// another "desktop-..." text is kept as given; anything else (none too) is "desktop-windows".
std::string normalize_device_platform(std::optional<std::string_view> platform);

// VELLORAND_DEVICE_LABEL, COMPUTERNAME, HOSTNAME (first non-blank, trimmed), else the host name.
// The host name is asked for first, on every call.
std::optional<std::string> device_label(platform::ComputerName& computer_name);

// The variable trimmed; none when unset, not valid UTF-8 or blank.
std::optional<std::string> env_text(const char* name);
std::optional<std::string> non_blank_text(std::string_view text);

// Never fails. When the store is not open the credential is not read either.
BackendConfig load_backend_config(const OpenStore& store, const ServiceAccess& access);

// Stores a configuration sent by the page. The credential is written (or removed, for a blank key)
// first; then every store key is set and the store saved in one commit. A failure at either point
// leaves the store in memory, the store file and the credential as they were: a failed save puts
// the previous credential back. Returns the values the service client is to be rebuilt from (the device id
// only when one was submitted, though the store keeps its own).
Result<BackendConfig> save_backend_config(SettingsStore& store, const ServiceAccess& access,
                                          const BackendConfig& submitted);

}  // namespace vellorand::settings
