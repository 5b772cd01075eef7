// The hotkey table the keyboard-hook thread reads at every input event, shared with the hotkey commands
// and set-up behind one lock ("hotkey state"). The program has one per process (process_hotkey_state);
// every operation takes the state it works on, so tests bring their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_io.h"
#include "platform/keyboard_hook.h"
#include "window_events/window_events.h"

namespace vellorand::win_hotkeys {

inline constexpr std::string_view kHotkeyStateLockText = "hotkey state";
// What the table operations and the commands answer when either hotkey lock is poisoned.
inline constexpr std::string_view kLockError = "lock";
inline constexpr std::string_view kHotkeyTriggeredEvent = "hotkey_triggered";
inline constexpr const char* kLogTarget = "app_lib::win_hotkeys";

// One registered combination: the action it triggers, its key and the modifiers it asks for.
struct HotkeyBinding {
  std::string action;
  platform::Key key = platform::Key::Other;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;

  bool operator==(const HotkeyBinding&) const = default;
};

// The shared trigger callback (debounce, then the dispatch task). Must return at once.
using HotkeyActionCallback = std::function<void(const std::string& action)>;

struct HotkeyTable {
  // The application's window events; set-up stores them and nothing fires while they are unset.
  std::shared_ptr<window_events::WindowEvents> app;
  bool listener_started = false;  // the hook thread runs at most once per process
  // Combination text exactly as registered (blanks and case kept) -> its binding.
  std::map<std::string, HotkeyBinding> bindings;
  // The combinations found held at the last evaluation: each fires once per hold.
  std::set<std::string> active;
  // Group name ("ctrl", "alt", "shift") -> action; other names are kept but never fire.
  std::map<std::string, std::string> double_tap_actions;
  HotkeyActionCallback callback;  // empty until set-up installs it
};

struct HotkeyState {
  Guarded<HotkeyTable> table{std::string(kHotkeyStateLockText)};
};

// The program's one state, created empty on first use.
std::shared_ptr<HotkeyState> process_hotkey_state();

// Replaces the double-tap actions as a whole; "lock" when the lock is poisoned.
Result<void> set_double_tap_actions(HotkeyState& state, std::map<std::string, std::string> actions);

}  // namespace vellorand::win_hotkeys
