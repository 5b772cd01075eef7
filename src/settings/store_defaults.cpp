/*
 * Fills gaps in the settings store at start-up from environment variables, falling back to fixed
 * or computed defaults. apply_store_defaults passes one Writer through the helpers; each reads the
 * current value, tests it by its key's own rule and sets it only when the test fails. The Writer
 * remembers whether a set took place, and that flag alone decides on the single save at the end.
 * The credential takes a separate path through the vault and never touches the flag.
 */
#include "settings/store_defaults.h"

#include <charconv>
#include <string>

#include "base/ids.h"
#include "base/log.h"
#include "settings/credential.h"
#include "settings/setting_groups.h"
#include "settings/store_keys.h"

namespace vellorand::settings {

using json::Json;

namespace {

// Missing, null, or text that is blank after trimming.
bool is_blank(const std::optional<Json>& value) {
  // A value of another type, such as a number, does not count as blank and is kept.
  if (!value || value->is_null()) return true;
  return value->is_string() && !non_blank_text(value->get_ref<const std::string&>());
}

// Marks the store as changed on each set, even when the new value equals the old one, so callers
// must compare before they set or every start would save.
class Writer {
 public:
  explicit Writer(SettingsStore& store) : store_(store) {}
  void set(const char* key, Json value) {
    store_.set(key, std::move(value));
    wrote_ = true;
  }
  std::optional<Json> get(const char* key) const { return store_.get(key); }
  bool wrote() const { return wrote_; }

 private:
  SettingsStore& store_;
  bool wrote_ = false;
};

// Runs on without reporting to the caller: vault failures are only logged. A failed read ends the
// function before the write, since an unreadable credential may still exist and must not be
// overwritten by the seed.
void seed_credential(const ServiceAccess& access) {
  auto seed = env_text("VELLORAND_API_KEY");
  if (!seed) seed = env_text("VELLORAND_DEFAULT_CLIENT_KEY");
  if (!seed) return;
  auto current = read_api_key(access.credentials, access.credential_target);
  if (!current.ok()) {
    log::get("app_lib")->warn("Failed to read the stored service credential: {}", current.error());
    return;
  }
  if (current.value()) return;
  auto written = write_api_key(access.credentials, access.credential_target, *seed);
  if (!written.ok()) log::get("app_lib")->warn("Failed to store the service credential: {}", written.error());
}

// Keeps a stored non-negative integer. Otherwise the seed replaces the value, but a missing or
// malformed seed leaves the key as it was.
void seed_profile_id(Writer& w, const char* key, const char* seed_name) {
  auto value = w.get(key);
  if (value && non_negative_integer(*value)) return;
  auto seed = env_text(seed_name);
  if (!seed) return;
  if (auto id = parse_unsigned_decimal(*seed)) w.set(key, *id);
}

void default_if_not_bool(Writer& w, const char* key, bool fallback) {
  auto value = w.get(key);
  if (!value || !value->is_boolean()) w.set(key, fallback);
}

// Tests for presence only, so a stored value of the wrong type is kept, unlike in the bool and
// object helpers.
void default_if_missing(Writer& w, const char* key, Json fallback) {
  if (!w.get(key)) w.set(key, std::move(fallback));
}

void default_if_not_object(Writer& w, const char* key) {
  auto value = w.get(key);
  if (!value || !value->is_object()) w.set(key, Json::object());
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checked after the sign is removed, so "+42" gives 42 while "+", "++42" and "-1" give none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check is what rejects "12a"; the error
  // code rejects numbers beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool apply_store_defaults(SettingsStore& store, const ServiceAccess& access) {
  Writer w(store);

  if (is_blank(w.get(keys::kBackendUrl))) w.set(keys::kBackendUrl, default_backend_url());
  seed_credential(access);

  if (is_blank(w.get(keys::kDeviceId))) {
    w.set(keys::kDeviceId, env_text("VELLORAND_DEVICE_ID").value_or(ids::new_uuid_v4()));
  }

  // The platform seed overrides the stored value at every start; a stored value not in its normal
  // form is replaced by it.
  const auto stored_platform = w.get(keys::kDevicePlatform);
  // A stored value that is not text becomes none, which the comparison below treats as different
  // from any platform.
  const std::optional<std::string> stored_text = stored_platform && stored_platform->is_string()
                                                     ? std::optional(stored_platform->get<std::string>())
                                                     : std::nullopt;
  const auto platform_seed = env_text("VELLORAND_DEVICE_PLATFORM");
  const std::string platform = normalize_device_platform(platform_seed ? platform_seed : stored_text);
  if (stored_text != platform) w.set(keys::kDevicePlatform, platform);

  if (is_blank(w.get(keys::kDeviceLabel))) {
    auto label = env_text("VELLORAND_DEVICE_LABEL");
    if (!label) label = device_label(access.computer_name);
    // With neither a variable nor a host name the key stays blank, and the next start tries again.
    if (label) w.set(keys::kDeviceLabel, *label);
  }

  seed_profile_id(w, keys::kVoiceProfileId, "VELLORAND_VOICE_PROFILE_ID");
  seed_profile_id(w, keys::kDualProfileId, "VELLORAND_DUAL_PROFILE_ID");
  seed_profile_id(w, keys::kTextActionProfileId, "VELLORAND_TEXT_ACTION_PROFILE_ID");

  default_if_not_bool(w, keys::kHistoryEnabled, true);
  default_if_not_bool(w, keys::kHistorySaveAudio, true);
  default_if_missing(w, keys::kHistoryRetentionDays, 30);  // a stored null (no limit) stays
  default_if_not_bool(w, keys::kSyncEnabled, true);
  default_if_missing(w, keys::kSyncRetentionDays, 7);
  default_if_not_bool(w, keys::kStartMinimizedToTray, false);
  default_if_not_object(w, keys::kSpeechmikeProfileMap);
  default_if_not_object(w, keys::kDoubleTapProfileMap);

  // Any stored value blocks the seeds, even an empty map, so a user who removed all hotkeys does
  // not get them back.
  if (!w.get(keys::kHotkeys)) {
    Json hotkeys = Json::object();
    const std::pair<const char*, const char*> seeds[] = {
        {"VELLORAND_HOTKEY_VOICE", "trigger_voice_transcription"},
        {"VELLORAND_HOTKEY_DUAL", "dual_transcription_reconcile"},
        {"VELLORAND_HOTKEY_TEXT_ACTION", "llm_post_treatment_default"},
    };
    for (const auto& [variable, action] : seeds) {
      if (auto combo = env_text(variable)) hotkeys[*combo] = action;  // a later seed with the same combo wins
    }
    // An empty map is not written, because its presence would stop seeds set later from being
    // used.
    if (!hotkeys.empty()) w.set(keys::kHotkeys, std::move(hotkeys));
  }

  if (w.wrote()) (void)store.save();
  return w.wrote();
}

}  // namespace vellorand::settings
