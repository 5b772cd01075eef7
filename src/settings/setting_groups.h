// The setting records the front-end reads and writes as a whole, and the tolerant readers that build
// them from the settings store: a store that cannot be opened, a missing key or a value of the wrong
// type gives the default, never an error. Values are read at the moment they are needed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "platform/run_value.h"
#include "runtime_paths/dev_identity.h"
#include "settings/store.h"

namespace vellorand::settings {

struct HistorySettings {
  bool enabled = true;
  bool save_audio = true;
  std::optional<std::uint32_t> retention_days = 30;  // none: keep every row
  bool operator==(const HistorySettings&) const = default;
};

struct SyncSettings {
  bool enabled = true;
  std::uint32_t retention_days = 7;  // 1..30 when read
  bool operator==(const SyncSettings&) const = default;
};

struct StartupSettings {
  bool minimize_to_tray_on_launch = false;
  bool close_to_tray = true;
  std::string badge_visibility = "always";  // "always" or "dictation"
  bool launch_at_login = false;
  bool operator==(const StartupSettings&) const = default;
};

struct RecordingSettings {
  std::string audio_format = "ogg";           // "ogg" or "mp3"
  std::uint64_t max_recording_seconds = 600;  // 30..600 when read
  bool operator==(const RecordingSettings&) const = default;
};

struct AdvancedSettings {
  std::uint64_t paste_delay_ms = 120;
  std::uint64_t insert_delay_ms = 250;
  std::uint64_t copy_delay_ms = 150;
  std::string paste_shortcut = "ctrl_v";
  std::string inject_method = "auto";
  bool operator==(const AdvancedSettings&) const = default;
};

struct UpdateSettings {
  std::string channel = "stable";  // "stable" or "beta"
  bool operator==(const UpdateSettings&) const = default;
};

// Written with the fields in declaration order, absent values as null.
json::OrderedJson to_json(const HistorySettings& s);
json::OrderedJson to_json(const SyncSettings& s);
json::OrderedJson to_json(const StartupSettings& s);
json::OrderedJson to_json(const RecordingSettings& s);
json::OrderedJson to_json(const AdvancedSettings& s);
json::OrderedJson to_json(const UpdateSettings& s);

// Strict reading of a record sent by the front-end: an object (or an array in field order); a missing
// required field or a wrong type throws json::JsonError naming the record; nullable fields may be
// missing; unknown members are ignored. Duplicate keys are rejected when the text is parsed.
HistorySettings history_settings_from_json(const json::Json& value);
SyncSettings sync_settings_from_json(const json::Json& value);
StartupSettings startup_settings_from_json(const json::Json& value);
RecordingSettings recording_settings_from_json(const json::Json& value);
AdvancedSettings advanced_settings_from_json(const json::Json& value);
UpdateSettings update_settings_from_json(const json::Json& value);

// A JSON number written without fraction or exponent in 0..2^64-1.
std::optional<std::uint64_t> non_negative_integer(const json::Json& value);

HistorySettings load_history_settings(const OpenStore& store);
SyncSettings load_sync_settings(const OpenStore& store);
// Launch at login is read first, whether or not the store is open.
StartupSettings load_startup_settings(
    const OpenStore& store, platform::RunValue& run_value,
    const runtime_paths::DevIdentity& identity = runtime_paths::dev_identity());
RecordingSettings load_recording_settings(const OpenStore& store);
bool recording_format_is_mp3(const OpenStore& store);
// The maximum recording length, bounded to 30..600 (300 reads as 600); a stored value that differs
// from the result is rewritten and saved at once (a save error is ignored).
std::uint64_t read_recording_max_seconds(const OpenStore& store);
AdvancedSettings load_advanced_settings(const OpenStore& store);
UpdateSettings load_update_settings(const OpenStore& store);
std::optional<std::string> read_audio_input_device(const OpenStore& store);
inline std::optional<std::string> load_audio_input_device(const OpenStore& store) {
  return read_audio_input_device(store);
}
bool load_close_to_tray(const OpenStore& store);
// "nl", "de" or "en" when stored (lower-cased), else "fr".
std::string load_ui_locale(const OpenStore& store);
bool load_tray_hint_shown(const OpenStore& store);
// Both coordinates as 32-bit signed integers, or none.
std::optional<std::pair<std::int32_t, std::int32_t>> load_badge_position(const OpenStore& store);
std::optional<std::uint64_t> load_primary_trigger_profile_id(const OpenStore& store);
// "text_action_profile_id" at the moment of use: a non-negative integer, else none.
std::optional<std::uint64_t> load_text_action_profile_id(const OpenStore& store);
bool load_dictation_default_initialized(const OpenStore& store);

using ProfileMap = std::map<std::string, std::uint64_t>;
using HotkeyMap = std::map<std::string, std::string>;
// Members whose value is a non-negative integer (profile maps) or text (hotkeys); anything but an
// object gives the empty map.
ProfileMap load_speechmike_profile_map(const OpenStore& store);
ProfileMap load_double_tap_profile_map(const OpenStore& store);
HotkeyMap load_hotkey_map(const OpenStore& store);

// Trimmed, ASCII lower-cased; "beta" / "dictation" are kept, anything else (none too) gives
// "stable" / "always".
std::string parse_update_channel(std::optional<std::string_view> text);
std::string parse_badge_visibility(std::optional<std::string_view> text);

// The per-user Run value that starts the program at login.
inline constexpr const char* kRunValueName = "Vellorand";

// Always false in development mode; otherwise whether the Run value exists.
bool is_launch_at_login_enabled(platform::RunValue& run_value,
                                const runtime_paths::DevIdentity& identity = runtime_paths::dev_identity());

// The bounds the readers apply, for the setters that store bounded values.
std::uint32_t bound_sync_retention_days(std::uint64_t days);       // 0 → 1, ≥30 → 30
std::uint64_t bound_recording_max_seconds(std::uint64_t seconds);  // <31 → 30, ≥600 → 600

// Text normalisation of the insertion settings. (The recording format's test is audio::is_mp3_format.)
std::string normalize_paste_shortcut(std::string_view text);
std::string normalize_inject_method(std::string_view text);

// The setters: each group's keys set and saved once (memory then matches the file), bounded and
// normalised as the readers bound them, or the store's error text. Those that answer a group answer it
// as a reader gives it now.
using StoreOpener = std::function<OpenStore()>;
Result<void> commit_settings(const StoreOpener& open,
                             const std::vector<std::pair<std::string, json::Json>>& changes);
Result<void> save_history_settings(const StoreOpener& open, const HistorySettings& s);
Result<SyncSettings> save_sync_settings(const StoreOpener& open, const SyncSettings& s);
// Read again: the reader may give another value than the one stored (300 reads as 600).
Result<RecordingSettings> save_recording_settings(const StoreOpener& open, const RecordingSettings& s);
Result<AdvancedSettings> save_advanced_settings(const StoreOpener& open, const AdvancedSettings& s);
Result<UpdateSettings> save_update_settings(const StoreOpener& open, const UpdateSettings& s);
// "nl", "de" and "en" (trimmed, any case) are kept; anything else is stored as "fr".
Result<void> save_ui_locale(const StoreOpener& open, std::string_view locale);

}  // namespace vellorand::settings
