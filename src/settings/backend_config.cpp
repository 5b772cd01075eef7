/*
 * Loads and saves the connection settings of the service, which live in two places: the API key
 * among the system credentials, the rest in the settings store. Loading starts from defaults and
 * lays stored values over them, so it yields a configuration even when the store could not be
 * opened. Saving changes the credential first, then commits the rest in one call, and puts the old
 * credential back if that commit fails. Both directions share the same platform normaliser and the
 * same fallbacks for the address and the device label.
 */
#include "settings/backend_config.h"

#include <vector>

#include "base/env.h"
#include "base/utf8.h"
#include "build_info.h"
#include "platform/text_encoding.h"
#include "settings/credential.h"
#include "settings/setting_groups.h"
#include "settings/store_keys.h"

namespace vellorand::settings {

using json::Json;
using json::OrderedJson;

namespace {

std::optional<std::string> stored_text(const OpenStore& store, const char* key) {
  auto value = store_value(store, key);
  // A value of another type counts as absent, so a damaged entry falls back like a missing one and
  // does not stop the load.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> stored_id(const OpenStore& store, const char* key) {
  auto value = store_value(store, key);
  return value ? non_negative_integer(*value) : std::nullopt;
}

}  // namespace

OrderedJson to_json(const BackendConfig& c) {
  OrderedJson out = OrderedJson::object();
  out["base_url"] = c.base_url;
  out["api_key"] = c.api_key;
  out["device_id"] = json::value_or_null<OrderedJson>(c.device_id);
  out["device_platform"] = json::value_or_null<OrderedJson>(c.device_platform);
  out["device_label"] = json::value_or_null<OrderedJson>(c.device_label);
  out["voice_profile_id"] = json::value_or_null<OrderedJson>(c.voice_profile_id);
  out["dual_profile_id"] = json::value_or_null<OrderedJson>(c.dual_profile_id);
  out["text_action_profile_id"] = json::value_or_null<OrderedJson>(c.text_action_profile_id);
  return out;
}

BackendConfig backend_config_from_json(const Json& value) {
  const json::RecordReader r(value, "BackendConfig",
                             {"base_url", "api_key", "device_id", "device_platform", "device_label",
                              "voice_profile_id", "dual_profile_id", "text_action_profile_id"});
  BackendConfig c;
  c.base_url = r.required<std::string>("base_url");
  c.api_key = r.required<std::string>("api_key");
  c.device_id = r.optional<std::string>("device_id");
  c.device_platform = r.optional<std::string>("device_platform");
  c.device_label = r.optional<std::string>("device_label");
  c.voice_profile_id = r.optional<std::uint64_t>("voice_profile_id");
  c.dual_profile_id = r.optional<std::uint64_t>("dual_profile_id");
  c.text_action_profile_id = r.optional<std::uint64_t>("text_action_profile_id");
  return c;
}

const std::string& embedded_instance_list() {
  static const std::string text = build_info::kInstanceList;
  return text;
}

std::optional<std::string> run_backend_url() {
  // env_text turns a blank or invalid value into none, so an empty first variable lets the second
  // one decide.
  if (auto url = env_text("VELLORAND_BACKEND_URL")) return url;
  return env_text("VELLORAND_DEFAULT_BACKEND_URL");
}

std::optional<std::string> dev_release_host(bool development) {
  if (!development) return std::nullopt;
  auto host = env_text(kDevReleaseHostVariable);
  if (!host) return std::nullopt;
  while (host->ends_with('/')) host->pop_back();
  // Text made only of slashes is empty by now and counts as no host; otherwise "h//" has become
  // "h".
  return non_blank_text(*host);
}

std::string default_backend_url(std::string_view instance_list, std::string_view second_production_url,
                                std::string_view production_url) {
  // A variable set for this run outranks everything built into the program.
  if (auto url = run_backend_url()) return *url;
  std::string result;
  auto list = json::try_parse(instance_list);
  // A list that does not parse or has another shape is passed over, leaving the result empty for
  // the two production addresses below.
  if (list.ok() && list->is_object() && list->contains("instances") && (*list)["instances"].is_array()) {
    for (const auto& instance : (*list)["instances"]) {
      const auto id = instance.is_object() && instance.contains("id") && instance["id"].is_string()
                          ? instance["id"].get<std::string>()
                          : std::string();
      if (env::trim_unicode(id) != "prod1") continue;
      if (instance.contains("address") && instance["address"].is_string()) {
        const std::string_view address = env::trim_unicode(instance["address"].get_ref<const std::string&>());
        if (!address.empty()) {
          result = address.starts_with("http://") || address.starts_with("https://")
                       ? std::string(address)
                       : "https://" + std::string(address);
        }
      }
      break;  // the first "prod1" decides, even without a usable address
    }
  }
  if (result.empty()) result = std::string(env::trim_unicode(second_production_url));
  // The last resort is taken untrimmed and unchecked, so the result is empty only if this is too.
  if (result.empty()) result = std::string(production_url);
  return result;
}

std::string default_backend_url() {
  return default_backend_url(embedded_instance_list(), build_info::kProductionUrl2,
                             build_info::kProductionUrl);
}

std::string normalize_device_platform(std::optional<std::string_view> platform) {
  const std::string_view trimmed = env::trim_unicode(platform.value_or(""));
  if (trimmed.empty()) return "desktop-windows";
  // Known names match in any case: " Win32 " becomes "win32" and then "desktop-windows".
  const std::string word = env::ascii_lower(trimmed);
  for (const char* w : {"windows", "win", "win32", "desktop-windows"}) {
    if (word == w) return "desktop-windows";
  }
  for (const char* w : {"macos", "mac", "darwin", "osx", "desktop-macos"}) {
    if (word == w) return "desktop-macos";
  }
  if (word == "linux" || word == "desktop-linux") return "desktop-linux";
  // An unlisted name with this prefix passes through in its own spelling, so "desktop-BSD" is
  // kept, while a plain "bsd" ends as "desktop-windows".
  if (trimmed.starts_with("desktop-")) return std::string(trimmed);
  return "desktop-windows";
}

std::optional<std::string> non_blank_text(std::string_view text) {
  const std::string_view trimmed = env::trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env::env_var(name);
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
  return non_blank_text(*value);
}

std::optional<std::string> device_label(platform::ComputerName& computer_name) {
  std::optional<std::string> host;
  // Read first but used last: any of the variables below that is not blank wins over the machine's
  // own name.
  if (auto name = computer_name.physical_dns_hostname()) host = non_blank_text(utf8::lossy(*name));
  for (const char* variable : {"VELLORAND_DEVICE_LABEL", "COMPUTERNAME", "HOSTNAME"}) {
    if (auto label = env_text(variable)) return label;
  }
  return host;
}

BackendConfig load_backend_config(const OpenStore& store, const ServiceAccess& access) {
  BackendConfig c;
  c.base_url = default_backend_url();
  c.device_platform = "desktop-windows";
  // With a store that failed to open, the credential is not read either, and the address, platform
  // and label come from their defaults.
  if (store.ok()) {
    if (auto url = stored_text(store, keys::kBackendUrl)) {
      if (auto trimmed = non_blank_text(*url)) c.base_url = *trimmed;
    }
    auto secret = read_api_key(access.credentials, access.credential_target);
    // A failed read and a missing key look the same to the caller: the key is left as it was and
    // loading goes on.
    if (secret.ok() && secret.value()) c.api_key = **secret;
    c.device_id = stored_text(store, keys::kDeviceId);
    // A missing entry keeps the default set above. One that is present but not text clears it, and
    // the normaliser below then restores "desktop-windows".
    if (store_value(store, keys::kDevicePlatform))
      c.device_platform = stored_text(store, keys::kDevicePlatform);
    c.device_label = stored_text(store, keys::kDeviceLabel);
    c.voice_profile_id = stored_id(store, keys::kVoiceProfileId);
    c.dual_profile_id = stored_id(store, keys::kDualProfileId);
    c.text_action_profile_id = stored_id(store, keys::kTextActionProfileId);
  }
  // A label of blanks only is treated as missing, but any other stored label is kept with its
  // blanks.
  if (!c.device_label || !non_blank_text(*c.device_label))
    c.device_label = device_label(access.computer_name);
  c.device_platform = normalize_device_platform(c.device_platform);
  return c;
}

Result<BackendConfig> save_backend_config(SettingsStore& store, const ServiceAccess& access,
                                          const BackendConfig& submitted) {
  BackendConfig applied;
  const auto base_url = non_blank_text(submitted.base_url);
  // The default chosen here is also written to the store, so later loads find it as a stored
  // address and no longer work out the default.
  applied.base_url = base_url ? *base_url : default_backend_url();
  const auto api_key = non_blank_text(submitted.api_key);
  applied.api_key = api_key.value_or("");

  // The previous credential is what a failed save puts back; without it nothing is changed.
  auto previous = read_api_key(access.credentials, access.credential_target);
  if (!previous.ok()) return Err{previous.error()};
  // A blank key means removal, not "leave unchanged": a caller that wants to keep the key must
  // submit it again.
  auto stored = api_key ? write_api_key(access.credentials, access.credential_target, *api_key)
                        : remove_api_key(access.credentials, access.credential_target);
  if (!stored.ok()) return Err{stored.error()};

  applied.device_platform = normalize_device_platform(submitted.device_platform);
  // The key text stays out of the settings store: only whether one exists is recorded, and the
  // kApiKey entry is set to null.
  std::vector<std::pair<std::string, Json>> changes = {
      {keys::kBackendUrl, applied.base_url},
      {keys::kApiKeyPresent, api_key.has_value()},
      {keys::kApiKey, nullptr},
  };
  if (submitted.device_id) changes.emplace_back(keys::kDeviceId, *submitted.device_id);
  changes.emplace_back(keys::kDevicePlatform, *applied.device_platform);
  // The label is stored as submitted, even blank or absent, while the returned configuration
  // carries the trimmed label or the computer's name. The fallback is thus worked out again at
  // each load and not frozen in the store.
  changes.emplace_back(keys::kDeviceLabel, json::value_or_null(submitted.device_label));
  changes.emplace_back(keys::kVoiceProfileId, json::value_or_null(submitted.voice_profile_id));
  changes.emplace_back(keys::kDualProfileId, json::value_or_null(submitted.dual_profile_id));
  changes.emplace_back(keys::kTextActionProfileId, json::value_or_null(submitted.text_action_profile_id));

  auto committed = store.commit(changes);
  if (!committed.ok()) {
    // Having had no credential before is a state to restore too, so in that case the new one is
    // removed.
    auto restored = *previous ? write_api_key(access.credentials, access.credential_target, **previous)
                              : remove_api_key(access.credentials, access.credential_target);
    if (!restored.ok()) {
      // Both errors are reported, because the credential may now no longer match the settings left
      // in the store.
      return Err{committed.error() + "; the previous credential could not be restored: " + restored.error()};
    }
    return Err{committed.error()};
  }

  // The client gets the submitted id only: an absent one leaves the stored id alone but sends none.
  applied.device_id = submitted.device_id;
  const auto label = submitted.device_label ? non_blank_text(*submitted.device_label) : std::nullopt;
  applied.device_label = label ? label : device_label(access.computer_name);
  applied.voice_profile_id = submitted.voice_profile_id;
  applied.dual_profile_id = submitted.dual_profile_id;
  applied.text_action_profile_id = submitted.text_action_profile_id;
  return applied;
}

}  // namespace vellorand::settings
