#include "win_hotkeys/trigger_maps.h"

#include "base/log.h"
#include "settings/store_keys.h"
#include "win_hotkeys/hotkey_combo.h"

namespace vellorand::win_hotkeys {

namespace {

Result<void> commit(const settings::OpenStore& store, const std::string& key, json::Json value) {
  if (!store.ok()) return Err{store.error()};
  return store.value()->commit({{key, std::move(value)}});
}

// Applies `change` to the table under its lock and gives the whole table back to be saved.
template <class Change>
Result<HotkeyMap> change_hotkey_map(Guarded<HotkeyMap>& hotkey_map, Change change) {
  auto locked = hotkey_map.lock();
  if (!locked.ok()) return Err{std::string(kLockError)};
  change(*locked.value());
  return *locked.value();
}

}  // namespace

Result<void> save_hotkeys(const settings::OpenStore& store, const HotkeyMap& hotkeys) {
  return commit(store, settings::keys::kHotkeys, json::Json(hotkeys));
}

Result<settings::ProfileMap> store_profile_map(const settings::OpenStore& store, const std::string& key,
                                               const ProfileChoices& choices) {
  settings::ProfileMap written;
  for (const auto& [name, id] : choices) {
    if (id) written.emplace(name, *id);
  }
  auto saved = commit(store, key, json::Json(written));
  if (!saved.ok()) return Err{saved.error()};
  return written;
}

std::map<std::string, std::string> double_tap_actions_from_profile_map(const settings::ProfileMap& map) {
  std::map<std::string, std::string> actions;
  for (const auto& [name, id] : map) actions.emplace(name, "profile:" + std::to_string(id));
  return actions;
}

Result<void> register_hotkey(HotkeyCommandState& state, const std::string& combination,
                             const std::string& action) {
  auto bound = parse_hotkey_combo(state.hotkeys, combination, action);
  if (!bound.ok()) return bound;
  auto table =
      change_hotkey_map(state.hotkey_map, [&](HotkeyMap& map) { map.insert_or_assign(combination, action); });
  if (!table.ok()) return Err{table.error()};
  return save_hotkeys(state.open_store(), table.value());
}

Result<void> unregister_hotkey(HotkeyCommandState& state, const std::string& combination) {
  {
    auto locked = state.hotkeys.table.lock();
    if (!locked.ok()) return Err{std::string(kLockError)};
    locked.value()->bindings.erase(combination);
    locked.value()->active.erase(combination);
  }
  log::get(kLogTarget)->info("Hotkey unregistered: {}", combination);
  auto table = change_hotkey_map(state.hotkey_map, [&](HotkeyMap& map) { map.erase(combination); });
  if (!table.ok()) return Err{table.error()};
  return save_hotkeys(state.open_store(), table.value());
}

Result<void> trigger_hotkey(HotkeyCommandState& state, const std::string& combination) {
  std::string action = "unknown";
  {
    auto locked = state.hotkey_map.lock();
    if (!locked.ok()) return Err{std::string(kLockError)};
    const auto found = locked.value()->find(combination);
    if (found != locked.value()->end()) action = found->second;
  }
  return state.events.emit_to_all_windows(kHotkeyTriggeredEvent, json::Json(action));
}

Result<void> set_double_tap_profile_map(HotkeyState& hotkeys, const StoreOpener& open_store,
                                        const ProfileChoices& mapping) {
  auto written = store_profile_map(open_store(), settings::keys::kDoubleTapProfileMap, mapping);
  if (!written.ok()) return Err{written.error()};
  return set_double_tap_actions(hotkeys, double_tap_actions_from_profile_map(written.value()));
}

Result<std::map<std::string, std::string>> set_speechmike_profile_map(const StoreOpener& open_store,
                                                                      const ProfileChoices& mapping) {
  auto written = store_profile_map(open_store(), settings::keys::kSpeechmikeProfileMap, mapping);
  if (!written.ok()) return Err{written.error()};
  return double_tap_actions_from_profile_map(written.value());
}

}  // namespace vellorand::win_hotkeys
