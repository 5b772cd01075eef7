// The defaults and environment seeds written into the settings store at every start.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/backend_config.h"
#include "settings/store.h"

namespace vellorand::settings {

// Writes the missing (or, where the key's rule says so, unusable) settings: the service URL, device
// id, platform and label, the three profile ids from their VELLORAND_ seeds, the history, sync and
// start-up defaults, the two profile maps and, when a hotkey seed is set, the hotkey map. A credential
// seed (VELLORAND_API_KEY, else VELLORAND_DEFAULT_CLIENT_KEY) goes to the vault when it holds none,
// never into the store. Saves once when anything was written (a failed save is ignored) and returns
// whether anything was.
bool apply_store_defaults(SettingsStore& store, const ServiceAccess& access);

// An unsigned 64-bit decimal number, a leading "+" allowed, nothing else.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace vellorand::settings
