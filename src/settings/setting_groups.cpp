/*
 * Holds the rules by which each settings group is parsed, checked, stored and read back. A group
 * sent by the page passes through its from_json reader, then a save function that bounds or
 * normalizes it and writes it through commit_settings. The load functions go key by key, so one
 * missing or wrongly typed value falls back alone and does not spoil its neighbours. The bound,
 * parse and normalize helpers are mostly shared by both directions, which makes a value edited
 * outside the program obey the same limits. Reading is not always passive: loading the recording
 * limit may write a corrected value back.
 */
#include "settings/setting_groups.h"

#include "audio/audio_services.h"
#include "base/env.h"
#include "settings/store_adapters.h"
#include "settings/store_keys.h"

namespace vellorand::settings {

using json::Json;
using json::OrderedJson;

namespace {

// Only a JSON boolean counts. A stored 1 or "true" gives the fallback, just as a missing key does.
bool bool_or(const OpenStore& store, const char* key, bool fallback) {
  auto value = store_value(store, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// For flags that must have been set on purpose: anything but a stored true reads as false.
bool only_true(const OpenStore& store, const char* key) {
  return bool_or(store, key, false);
}

// Returns the text untouched, empty text included; trimming and letter case are left to the
// caller's parser.
std::optional<std::string> text_value(const OpenStore& store, const char* key) {
  auto value = store_value(store, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The fallback covers a value of the wrong kind as well as a missing one: -5, 2.5 and "50" all
// give it.
std::uint64_t integer_or(const OpenStore& store, const char* key, std::uint64_t fallback) {
  auto value = store_value(store, key);
  if (!value) return fallback;
  return non_negative_integer(*value).value_or(fallback);
}

// Entries are judged one at a time, so {"a": 3, "b": -1} gives a map with only "a". A stored value
// that is not an object gives an empty map.
ProfileMap profile_map(const OpenStore& store, const char* key) {
  ProfileMap out;
  auto value = store_value(store, key);
  if (!value || !value->is_object()) return out;
  for (const auto& [name, id] : value->items()) {
    if (auto n = non_negative_integer(id)) out.emplace(name, *n);
  }
  return out;
}

// Trims Unicode white space but lowers ASCII letters only, which is enough because the words
// compared against are plain ASCII.
std::string lower_trimmed(std::string_view text) {
  return env::ascii_lower(env::trim_unicode(text));
}

}  // namespace

OrderedJson to_json(const HistorySettings& s) {
  // An absent retention is sent as null and not left out, so the page finds the same three fields
  // each time.
  return OrderedJson{{"enabled", s.enabled},
                     {"save_audio", s.save_audio},
                     {"retention_days", json::value_or_null<OrderedJson>(s.retention_days)}};
}

OrderedJson to_json(const SyncSettings& s) {
  return OrderedJson{{"enabled", s.enabled}, {"retention_days", s.retention_days}};
}

OrderedJson to_json(const StartupSettings& s) {
  return OrderedJson{{"minimize_to_tray_on_launch", s.minimize_to_tray_on_launch},
                     {"close_to_tray", s.close_to_tray},
                     {"badge_visibility", s.badge_visibility},
                     {"launch_at_login", s.launch_at_login}};
}

OrderedJson to_json(const RecordingSettings& s) {
  return OrderedJson{{"audio_format", s.audio_format}, {"max_recording_seconds", s.max_recording_seconds}};
}

OrderedJson to_json(const AdvancedSettings& s) {
  return OrderedJson{{"paste_delay_ms", s.paste_delay_ms},
                     {"insert_delay_ms", s.insert_delay_ms},
                     {"copy_delay_ms", s.copy_delay_ms},
                     {"paste_shortcut", s.paste_shortcut},
                     {"inject_method", s.inject_method}};
}

OrderedJson to_json(const UpdateSettings& s) {
  // Both pairs of braces matter: {{"channel", x}} makes an object, whereas a single pair would
  // make an array of two strings.
  return OrderedJson{{"channel", s.channel}};
}

HistorySettings history_settings_from_json(const Json& value) {
  // The field names appear in the reader's list, in the reads below and in to_json; a new field
  // has to be added in all three. This holds for each group.
  const json::RecordReader r(value, "HistorySettings", {"enabled", "save_audio", "retention_days"});
  HistorySettings s;
  s.enabled = r.required<bool>("enabled");
  s.save_audio = r.required<bool>("save_audio");
  // Optional here, unlike the sync group's field of the same name: null stands for no retention
  // limit value and stays distinct from 0.
  s.retention_days = r.optional<std::uint32_t>("retention_days");
  return s;
}

SyncSettings sync_settings_from_json(const Json& value) {
  const json::RecordReader r(value, "SyncSettings", {"enabled", "retention_days"});
  SyncSettings s;
  s.enabled = r.required<bool>("enabled");
  // Not bounded at this point. A submitted 90 passes through and becomes 30 in save_sync_settings.
  s.retention_days = r.required<std::uint32_t>("retention_days");
  return s;
}

StartupSettings startup_settings_from_json(const Json& value) {
  const json::RecordReader r(
      value, "StartupSettings",
      {"minimize_to_tray_on_launch", "close_to_tray", "badge_visibility", "launch_at_login"});
  StartupSettings s;
  s.minimize_to_tray_on_launch = r.required<bool>("minimize_to_tray_on_launch");
  s.close_to_tray = r.required<bool>("close_to_tray");
  // Any text is accepted here; parse_badge_visibility is what reduces such text to the two known
  // words.
  s.badge_visibility = r.required<std::string>("badge_visibility");
  s.launch_at_login = r.required<bool>("launch_at_login");
  return s;
}

RecordingSettings recording_settings_from_json(const Json& value) {
  const json::RecordReader r(value, "RecordingSettings", {"audio_format", "max_recording_seconds"});
  RecordingSettings s;
  // Free text at this stage; save_recording_settings reduces it to "mp3" or "ogg" and bounds the
  // seconds.
  s.audio_format = r.required<std::string>("audio_format");
  s.max_recording_seconds = r.required<std::uint64_t>("max_recording_seconds");
  return s;
}

AdvancedSettings advanced_settings_from_json(const Json& value) {
  const json::RecordReader r(
      value, "AdvancedSettings",
      {"paste_delay_ms", "insert_delay_ms", "copy_delay_ms", "paste_shortcut", "inject_method"});
  AdvancedSettings s;
  s.paste_delay_ms = r.required<std::uint64_t>("paste_delay_ms");
  s.insert_delay_ms = r.required<std::uint64_t>("insert_delay_ms");
  s.copy_delay_ms = r.required<std::uint64_t>("copy_delay_ms");
  // The shortcut and the method are taken as written and normalized when saved, so an unknown word
  // is replaced rather than refused.
  s.paste_shortcut = r.required<std::string>("paste_shortcut");
  s.inject_method = r.required<std::string>("inject_method");
  return s;
}

UpdateSettings update_settings_from_json(const Json& value) {
  const json::RecordReader r(value, "UpdateSettings", {"channel"});
  UpdateSettings s;
  s.channel = r.required<std::string>("channel");
  return s;
}

// Unsigned is tested first because the JSON library also reports unsigned numbers as integers, and
// one above the signed 64-bit range would turn negative in the second test. The signed branch
// serves values set from signed C++ integers. So 7 gives 7, while -1, 2.0 and "7" give none.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

HistorySettings load_history_settings(const OpenStore& store) {
  HistorySettings s;
  s.enabled = bool_or(store, keys::kHistoryEnabled, true);
  s.save_audio = bool_or(store, keys::kHistorySaveAudio, true);
  // An absent key keeps the default of HistorySettings, but a stored null clears the field, since
  // null is not an integer. save_history_settings relies on this difference.
  if (auto value = store_value(store, keys::kHistoryRetentionDays)) {
    auto days = non_negative_integer(*value);
    s.retention_days = days ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*days)) : std::nullopt;
  }
  return s;
}

SyncSettings load_sync_settings(const OpenStore& store) {
  SyncSettings s;
  s.enabled = bool_or(store, keys::kSyncEnabled, true);
  if (auto value = store_value(store, keys::kSyncRetentionDays)) {
    // Bounded on reading too, so a stored 0 becomes 1 and a stored 400 becomes 30. A value that is
    // not a usable integer leaves the default.
    if (auto days = non_negative_integer(*value)) s.retention_days = bound_sync_retention_days(*days);
  }
  return s;
}

StartupSettings load_startup_settings(const OpenStore& store, platform::RunValue& run_value,
                                      const runtime_paths::DevIdentity& identity) {
  StartupSettings s;
  // Comes from the system's run entry and not from the store, so it shows a change made outside
  // the program.
  s.launch_at_login = is_launch_at_login_enabled(run_value, identity);
  s.minimize_to_tray_on_launch = only_true(store, keys::kStartMinimizedToTray);
  s.close_to_tray = load_close_to_tray(store);
  // Missing text is passed on as none, for which the parser supplies "always".
  s.badge_visibility = parse_badge_visibility(text_value(store, keys::kBadgeVisibility));
  return s;
}

bool recording_format_is_mp3(const OpenStore& store) {
  // Wraps the store already opened so that the audio module's own rule decides the format and no
  // second rule exists here. The lambda refers to the local parameter, so the view must not leave
  // this function.
  AudioSettingsFromStore view([&] { return store; });
  return audio::recording_format_is_mp3(view);
}

// Corrects the store while reading. A stored 300 or 5000 gives 600 and a stored 10 gives 30, each
// written back; 45 is returned as it is with no write. A missing or unusable value gives 600
// without being written.
std::uint64_t read_recording_max_seconds(const OpenStore& store) {
  auto value = store_value(store, keys::kRecordingMaxSeconds);
  if (!value) return 600;
  auto stored = non_negative_integer(*value);
  if (!stored) return 600;
  // 300 was the old default; it reads as the current one.
  const std::uint64_t result = *stored == 300 ? 600 : bound_recording_max_seconds(*stored);
  // Writes only when the value changed, so an ordinary read leaves the file alone. The store is
  // open at this point, since a value was just read from it. The save result is ignored because
  // the returned number is right either way and a later read works it out again.
  if (result != *stored) {
    store.value()->set(keys::kRecordingMaxSeconds, result);
    (void)store.value()->save();
  }
  return result;
}

RecordingSettings load_recording_settings(const OpenStore& store) {
  RecordingSettings s;
  // The reply holds one of two fixed words, whatever text is stored.
  s.audio_format = recording_format_is_mp3(store) ? "mp3" : "ogg";
  s.max_recording_seconds = read_recording_max_seconds(store);
  return s;
}

AdvancedSettings load_advanced_settings(const OpenStore& store) {
  AdvancedSettings s;
  // The struct's own initial values serve as fallbacks, so the defaults are kept in one place. The
  // delays are not bounded.
  s.paste_delay_ms = integer_or(store, keys::kAdvancedPasteDelayMs, s.paste_delay_ms);
  s.insert_delay_ms = integer_or(store, keys::kAdvancedInsertDelayMs, s.insert_delay_ms);
  s.copy_delay_ms = integer_or(store, keys::kAdvancedCopyDelayMs, s.copy_delay_ms);
  if (auto text = text_value(store, keys::kAdvancedPasteShortcut))
    s.paste_shortcut = normalize_paste_shortcut(*text);
  if (auto text = text_value(store, keys::kAdvancedInjectMethod))
    s.inject_method = normalize_inject_method(*text);
  return s;
}

UpdateSettings load_update_settings(const OpenStore& store) {
  // A missing or wrongly typed channel reaches the parser as none and becomes "stable".
  return UpdateSettings{parse_update_channel(text_value(store, keys::kUpdateChannel))};
}

std::optional<std::string> read_audio_input_device(const OpenStore& store) {
  // The same wrapping as in recording_format_is_mp3: the audio module reads its key through the
  // store that is already open.
  AudioSettingsFromStore view([&] { return store; });
  return audio::read_audio_input_device(view);
}

bool load_close_to_tray(const OpenStore& store) {
  // True unless a false is stored. load_startup_settings calls this too, so the default is decided
  // in one place.
  return bool_or(store, keys::kCloseToTray, true);
}

std::string load_ui_locale(const OpenStore& store) {
  auto text = text_value(store, keys::kUiLocale);
  const std::string locale = text ? env::ascii_lower(*text) : "";
  // Letter case is ignored but the text is not trimmed, as save_ui_locale stores it trimmed. "DE"
  // gives "de"; missing text or "es" gives "fr".
  return locale == "nl" || locale == "de" || locale == "en" ? locale : "fr";
}

bool load_tray_hint_shown(const OpenStore& store) {
  return only_true(store, keys::kTrayHintShown);
}

// A position exists only when both coordinates read as 32-bit integers; with one missing or
// unusable the result is none rather than half a position. Negative values are allowed.
std::optional<std::pair<std::int32_t, std::int32_t>> load_badge_position(const OpenStore& store) {
  auto x = store_value(store, keys::kBadgePositionX);
  auto y = store_value(store, keys::kBadgePositionY);
  auto as_i32 = [](const std::optional<Json>& v) -> std::optional<std::int32_t> {
    if (!v) return std::nullopt;
    auto read = json::try_read<std::int32_t>(*v);
    return read.ok() ? std::optional<std::int32_t>(read.value()) : std::nullopt;
  };
  auto px = as_i32(x);
  auto py = as_i32(y);
  if (!px || !py) return std::nullopt;
  return std::pair{*px, *py};
}

std::optional<std::uint64_t> load_primary_trigger_profile_id(const OpenStore& store) {
  // A missing key, a null and a value of the wrong kind all give none, so callers need not tell
  // them apart.
  auto value = store_value(store, keys::kPrimaryTriggerProfileId);
  return value ? non_negative_integer(*value) : std::nullopt;
}

std::optional<std::uint64_t> load_text_action_profile_id(const OpenStore& store) {
  auto value = store_value(store, keys::kTextActionProfileId);
  return value ? non_negative_integer(*value) : std::nullopt;
}

bool load_dictation_default_initialized(const OpenStore& store) {
  return only_true(store, keys::kDictationDefaultInitialized);
}

ProfileMap load_speechmike_profile_map(const OpenStore& store) {
  return profile_map(store, keys::kSpeechmikeProfileMap);
}

ProfileMap load_double_tap_profile_map(const OpenStore& store) {
  return profile_map(store, keys::kDoubleTapProfileMap);
}

// Keeps the entries whose action is text and drops the others one by one. Neither the key
// combination nor the action is checked for meaning here.
HotkeyMap load_hotkey_map(const OpenStore& store) {
  HotkeyMap out;
  auto value = store_value(store, keys::kHotkeys);
  if (!value || !value->is_object()) return out;
  for (const auto& [combo, action] : value->items()) {
    if (action.is_string()) out.emplace(combo, action.get<std::string>());
  }
  return out;
}

std::string parse_update_channel(std::optional<std::string_view> text) {
  // Only the word "beta" selects that channel, so a typing error falls back to "stable": " Beta "
  // gives "beta", "betta" gives "stable".
  return text && lower_trimmed(*text) == "beta" ? "beta" : "stable";
}

std::string parse_badge_visibility(std::optional<std::string_view> text) {
  // The same pattern as the update channel: one recognized word, with "always" for anything else,
  // none included.
  return text && lower_trimmed(*text) == "dictation" ? "dictation" : "always";
}

bool is_launch_at_login_enabled(platform::RunValue& run_value, const runtime_paths::DevIdentity& identity) {
  // A development run answers before the system is asked, so it does not report an entry under the
  // shared name as its own.
  if (identity.dev) return false;
  return run_value.exists(kRunValueName);
}

// Keeps days within 1 to 30: 0 gives 1, 7 stays 7, 45 gives 30. The comparisons are made in 64
// bits before narrowing, so 4294967297 gives 30 instead of wrapping to 1.
std::uint32_t bound_sync_retention_days(std::uint64_t days) {
  if (days == 0) return 1;
  if (days >= 30) return 30;
  return static_cast<std::uint32_t>(days);
}

// Keeps seconds within 30 to 600: 12 gives 30, 31 stays 31, 900 gives 600.
std::uint64_t bound_recording_max_seconds(std::uint64_t seconds) {
  if (seconds < 31) return 30;
  if (seconds >= 600) return 600;
  return seconds;
}

// Each canonical result is also an accepted spelling or the final fallback, so normalizing a
// stored value again on load does not change it. " Shift+Insert " gives "shift_insert".
std::string normalize_paste_shortcut(std::string_view text) {
  const std::string word = lower_trimmed(text);
  for (const char* w : {"cmd_v", "cmd+v", "cmdv", "command_v", "command+v"}) {
    if (word == w) return "cmd_v";
  }
  for (const char* w : {"shift_insert", "shift+insert", "shiftinsert"}) {
    if (word == w) return "shift_insert";
  }
  for (const char* w : {"wm_paste", "wm-paste", "wmpaste", "wm"}) {
    if (word == w) return "wm_paste";
  }
  return "ctrl_v";  // "", "ctrl_v", "ctrl+v", "ctrlv", "paste" and anything unknown
}

std::string normalize_inject_method(std::string_view text) {
  const std::string word = lower_trimmed(text);
  // Here "paste" means the clipboard method, while the same word given as a shortcut means
  // "ctrl_v"; the two word lists are not interchangeable.
  return word == "clipboard" || word == "paste" ? "clipboard" : "auto";
}

// The common path of the save functions. The changes of a group go to the store in one commit
// call, which keeps them together, and a store that does not open is reported before anything is
// changed.
Result<void> commit_settings(const StoreOpener& open,
                             const std::vector<std::pair<std::string, Json>>& changes) {
  auto store = open();
  if (!store.ok()) return Err{store.error()};
  return store.value()->commit(changes);
}

Result<void> save_history_settings(const StoreOpener& open, const HistorySettings& s) {
  // An absent retention is stored as an explicit null. Leaving the key out would make
  // load_history_settings return its default instead of none.
  return commit_settings(
      open, {{keys::kHistoryEnabled, s.enabled},
             {keys::kHistorySaveAudio, s.save_audio},
             {keys::kHistoryRetentionDays, s.retention_days ? Json(*s.retention_days) : Json(nullptr)}});
}

Result<SyncSettings> save_sync_settings(const StoreOpener& open, const SyncSettings& s) {
  // Bounded before the commit, so the same struct serves for storing and for the reply, and no
  // second read is needed.
  const SyncSettings kept{s.enabled, bound_sync_retention_days(s.retention_days)};
  auto saved = commit_settings(
      open, {{keys::kSyncEnabled, kept.enabled}, {keys::kSyncRetentionDays, kept.retention_days}});
  if (!saved.ok()) return Err{saved.error()};
  return kept;
}

Result<RecordingSettings> save_recording_settings(const StoreOpener& open, const RecordingSettings& s) {
  auto saved = commit_settings(
      open, {{keys::kRecordingAudioFormat, audio::is_mp3_format(s.audio_format) ? "mp3" : "ogg"},
             {keys::kRecordingMaxSeconds, bound_recording_max_seconds(s.max_recording_seconds)}});
  if (!saved.ok()) return Err{saved.error()};
  // Read back through the load function, so the reply follows the reading rules as well: a limit
  // of 300 passes the bounds but comes back as 600.
  return load_recording_settings(open());
}

Result<AdvancedSettings> save_advanced_settings(const StoreOpener& open, const AdvancedSettings& s) {
  // The delays are stored as submitted; only the two words are normalized. The reply is read back
  // from the store, so it shows the normalized words.
  auto saved =
      commit_settings(open, {{keys::kAdvancedPasteDelayMs, s.paste_delay_ms},
                             {keys::kAdvancedInsertDelayMs, s.insert_delay_ms},
                             {keys::kAdvancedCopyDelayMs, s.copy_delay_ms},
                             {keys::kAdvancedPasteShortcut, normalize_paste_shortcut(s.paste_shortcut)},
                             {keys::kAdvancedInjectMethod, normalize_inject_method(s.inject_method)}});
  if (!saved.ok()) return Err{saved.error()};
  return load_advanced_settings(open());
}

Result<UpdateSettings> save_update_settings(const StoreOpener& open, const UpdateSettings& s) {
  // Parsed once and used for both the store and the reply, so the two cannot differ.
  const std::string channel = parse_update_channel(s.channel);
  auto saved = commit_settings(open, {{keys::kUpdateChannel, channel}});
  if (!saved.ok()) return Err{saved.error()};
  return UpdateSettings{channel};
}

Result<void> save_ui_locale(const StoreOpener& open, std::string_view locale) {
  std::string kept = env::ascii_lower(env::trim_unicode(locale));
  // An unsupported locale is replaced, not refused: "DE " is stored as "de" and "es" as "fr". A
  // new language must be added here and in load_ui_locale, or it would be saved or read as "fr".
  if (kept != "nl" && kept != "de" && kept != "en") kept = "fr";
  return commit_settings(open, {{keys::kUiLocale, kept}});
}

}  // namespace vellorand::settings
