#include "win_hotkeys/hotkey_state.h"

namespace vellorand::win_hotkeys {

std::shared_ptr<HotkeyState> process_hotkey_state() {
  static const std::shared_ptr<HotkeyState> state = std::make_shared<HotkeyState>();
  return state;
}

Result<void> set_double_tap_actions(HotkeyState& state, std::map<std::string, std::string> actions) {
  auto table = state.table.lock();
  if (!table.ok()) return Err{std::string(kLockError)};
  table.value()->double_tap_actions = std::move(actions);
  return {};
}

}  // namespace vellorand::win_hotkeys
