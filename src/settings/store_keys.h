// The settings store's keys, in one place for readers, set-up and the setters.
#pragma once

namespace vellorand::settings::keys {

// These strings name the values in the saved store, so changing one leaves values saved under the
// old name unread. At start, apply_store_defaults turns this key to true unless it already holds a
// boolean.
inline constexpr const char* kHistoryEnabled = "history_enabled";
inline constexpr const char* kHistorySaveAudio = "history_save_audio";
// A number of days, or null for no limit. Only a missing key gets the default of 30, so readers
// must expect null.
inline constexpr const char* kHistoryRetentionDays = "history_retention_days";
inline constexpr const char* kSyncEnabled = "sync_enabled";
// Set to 7 when missing; a value already present is not checked at start.
inline constexpr const char* kSyncRetentionDays = "sync_retention_days";
inline constexpr const char* kSyncLastPullAt = "sync_last_pull_at";
inline constexpr const char* kStartMinimizedToTray = "start_minimized_to_tray";
inline constexpr const char* kCloseToTray = "close_to_tray";
inline constexpr const char* kBadgeVisibility = "badge_visibility";
inline constexpr const char* kUpdateChannel = "update_channel";
inline constexpr const char* kRecordingAudioFormat = "recording_audio_format";
inline constexpr const char* kRecordingMaxSeconds = "recording_max_seconds";
inline constexpr const char* kAdvancedPasteDelayMs = "advanced_paste_delay_ms";
inline constexpr const char* kAdvancedInsertDelayMs = "advanced_insert_delay_ms";
inline constexpr const char* kAdvancedCopyDelayMs = "advanced_copy_delay_ms";
inline constexpr const char* kAdvancedPasteShortcut = "advanced_paste_shortcut";
inline constexpr const char* kAdvancedInjectMethod = "advanced_inject_method";
inline constexpr const char* kAudioInputDevice = "audio_input_device";
inline constexpr const char* kUiLocale = "ui_locale";
inline constexpr const char* kTrayHintShown = "tray_hint_shown";
inline constexpr const char* kBadgePositionX = "badge_position_x";
inline constexpr const char* kBadgePositionY = "badge_position_y";
// An object from key combination to action name. It may be missing after the first start, since it
// is written only when a hotkey seed is set.
inline constexpr const char* kHotkeys = "hotkeys";
// This map and the double-tap one are reset to an empty object at start when they hold anything
// else.
inline constexpr const char* kSpeechmikeProfileMap = "speechmike_profile_map";
inline constexpr const char* kDoubleTapProfileMap = "double_tap_profile_map";
inline constexpr const char* kPrimaryTriggerProfileId = "primary_trigger_profile_id";
inline constexpr const char* kDictationDefaultInitialized = "dictation_default_initialized";
inline constexpr const char* kBackendUrl = "backend_url";
inline constexpr const char* kDeviceId = "device_id";
// Rewritten at start whenever it differs from the normalized platform, so a value set by hand may
// not last.
inline constexpr const char* kDevicePlatform = "device_platform";
inline constexpr const char* kDeviceLabel = "device_label";
// The three profile ids have no built-in default: without a usable seed they can stay missing.
inline constexpr const char* kVoiceProfileId = "voice_profile_id";
inline constexpr const char* kDualProfileId = "dual_profile_id";
inline constexpr const char* kTextActionProfileId = "text_action_profile_id";
inline constexpr const char* kApiKeyPresent = "api_key_present";
inline constexpr const char* kApiKey = "api_key";  // always null: the credential lives in the vault
// The instruction keys are backend/instruction_settings.h's.

}  // namespace vellorand::settings::keys
