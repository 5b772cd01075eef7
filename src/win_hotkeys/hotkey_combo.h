// Combination texts ("ctrl+alt+V"): parts joined by "+", blanks around them ignored; modifier names in
// any case ("ctrl"/"control", "alt", "shift", "win"/"meta"/"cmd"), and one key: A-Z, 0-9 (main row) or
// F1-F12, in any case. The text itself is the binding's name, kept exactly as given.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "win_hotkeys/hotkey_state.h"

namespace vellorand::win_hotkeys {

// The binding a combination asks for, or "empty combo", "missing key", "unsupported key",
// "unsupported function key", "unsupported key: <key as written>". A later key part replaces an
// earlier one.
Result<HotkeyBinding> parse_combination(std::string_view combination, std::string action);

// Parses, then registers the binding under the combination text (replacing an earlier one) and logs it;
// the parse error, or "lock" when the lock is poisoned. Any thread.
Result<void> parse_hotkey_combo(HotkeyState& state, const std::string& combination,
                                const std::string& action);

}  // namespace vellorand::win_hotkeys
