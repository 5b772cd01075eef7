// The keyboard-hook thread: every input event of the desktop goes through handle_hotkey_event, which
// fires registered combinations when they become held and double taps of Ctrl, Alt or Shift (two
// releases of the same group at most 420 ms apart with nothing else pressed between them). A firing
// logs and calls the shared action callback, which emits `hotkey_triggered` for what it dispatches (a
// key storm is debounced there, and the page hears only of what ran).
//
// The handler only observes: it never swallows an event, never blocks beyond the short "hotkey state"
// lock, and runs the callback after releasing it (the callback must return at once).
#pragma once

#include <array>
#include <optional>
#include <set>

#include "base/clock.h"
#include "platform/keyboard_hook.h"
#include "win_hotkeys/hotkey_state.h"

namespace vellorand::win_hotkeys {

// More than this without any event (mouse included) forgets every key held and every tap in progress.
inline constexpr auto kIdleReset = std::chrono::seconds(1);
// Release to release, inclusive.
inline constexpr auto kDoubleTapWindow = std::chrono::milliseconds(420);

struct TapGroup {
  std::optional<Clock::SteadyTime> last_release;
  bool down = false;
  bool interrupted = false;
};

// Owned by the hook thread alone.
struct HookThreadState {
  explicit HookThreadState(Clock::SteadyTime now) : last_event(now) {}

  std::set<platform::Key> pressed;
  std::array<TapGroup, 3> groups;  // ctrl, alt, shift
  Clock::SteadyTime last_event;
};

// One input event, at the clock's current instant (the hook reports no time of its own).
void handle_hotkey_event(HotkeyState& state, HookThreadState& hook, Clock& clock,
                         const platform::InputEvent& event);

// The hook thread's body: installs the hooks and serves them until the message loop ends. A hook that
// cannot be installed is logged ("Hotkey listener failed: ...") and ends the thread; there is no retry.
void run_hotkey_listener(HotkeyState& state, platform::KeyboardHook& hook, Clock& clock);

}  // namespace vellorand::win_hotkeys
