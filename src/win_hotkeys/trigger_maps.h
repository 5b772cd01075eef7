// The hotkey table and the two profile maps (double taps, SpeechMike buttons) as the settings store
// keeps them, and the front-end commands that read and change them.
//
// `hotkey_map` (the application state's copy the page lists), the bindings of HotkeyState and the store
// key "hotkeys" change together. The commands run on the dispatcher's thread and take the "hotkey
// state" lock and the `hotkey_map` lock one after the other, never both; the store is written after
// both are released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/result.h"
#include "settings/setting_groups.h"
#include "settings/store.h"
#include "win_hotkeys/hotkey_state.h"

namespace vellorand::win_hotkeys {

// Key -> profile id, or none for a key the page cleared.
using ProfileChoices = std::map<std::string, std::optional<std::uint64_t>>;
using HotkeyMap = std::map<std::string, std::string>;
using StoreOpener = std::function<settings::OpenStore()>;

// Writes "hotkeys" (keys sorted) and saves; the store's error text on failure.
Result<void> save_hotkeys(const settings::OpenStore& store, const HotkeyMap& hotkeys);

// Writes the entries that carry an id under `key` ("speechmike_profile_map" or "double_tap_profile_map")
// and saves; the entries written, or the store's error text.
Result<settings::ProfileMap> store_profile_map(const settings::OpenStore& store, const std::string& key,
                                               const ProfileChoices& choices);

// name -> "profile:<id>": what a stored profile map (double taps, SpeechMike buttons) triggers.
std::map<std::string, std::string> double_tap_actions_from_profile_map(const settings::ProfileMap& map);

// What the hotkey commands reach.
struct HotkeyCommandState {
  HotkeyState& hotkeys;
  Guarded<HotkeyMap>& hotkey_map;  // "lock"
  StoreOpener open_store;
  window_events::WindowEvents& events;  // `hotkey_triggered` to every window
};

// Parses and binds, then records the entry and saves the whole table: the parse error, "lock" or the
// store's error text.
Result<void> register_hotkey(HotkeyCommandState& state, const std::string& combination,
                             const std::string& action);
// Unbinds, then drops the entry (absent is no error) and saves the whole table: "lock" or the store's
// error text.
Result<void> unregister_hotkey(HotkeyCommandState& state, const std::string& combination);
// Emits `hotkey_triggered` with the combination's action, or "unknown"; runs nothing. "lock" or the
// emit's error.
Result<void> trigger_hotkey(HotkeyCommandState& state, const std::string& combination);

// Stores the double-tap choices and makes the written ones the double-tap actions. A poisoned "hotkey
// state" lock answers "lock" after the store is written.
Result<void> set_double_tap_profile_map(HotkeyState& hotkeys, const StoreOpener& open_store,
                                        const ProfileChoices& mapping);
// Stores the SpeechMike choices; the button actions (button -> "profile:<id>") of the written ones.
Result<std::map<std::string, std::string>> set_speechmike_profile_map(const StoreOpener& open_store,
                                                                      const ProfileChoices& mapping);

}  // namespace vellorand::win_hotkeys
