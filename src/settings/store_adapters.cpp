/*
 * Forwards each settings call to a store obtained from the opener callback at that moment, so
 * neither adapter holds a store between calls and a failed open comes back as the call's own
 * error. A single key is set and then saved, while a list of keys goes through one commit.
 */
#include "settings/store_adapters.h"

namespace vellorand::settings {

Result<std::optional<json::Json>> AudioSettingsFromStore::get(std::string_view key) {
  auto store = open_();
  if (!store.ok()) return Err{store.error()};
  return (*store)->get(std::string(key));
}

Result<void> AudioSettingsFromStore::set_and_save(std::string_view key, const json::Json& value) {
  auto store = open_();
  if (!store.ok()) return Err{store.error()};
  (*store)->set(std::string(key), value);
  // The caller sees only the outcome of the save.
  return (*store)->save();
}

Result<std::optional<json::Json>> InstructionSettingsFromStore::get(const std::string& key) {
  auto store = open_();
  if (!store.ok()) return Err{store.error()};
  return (*store)->get(key);
}

Result<void> InstructionSettingsFromStore::set_and_save(
    const std::vector<std::pair<std::string, json::Json>>& values) {
  auto store = open_();
  if (!store.ok()) return Err{store.error()};
  return (*store)->commit(values);
}

}  // namespace vellorand::settings
