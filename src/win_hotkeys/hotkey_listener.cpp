#include "win_hotkeys/hotkey_listener.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/panic.h"

namespace vellorand::win_hotkeys {

namespace {

using platform::InputEvent;
using platform::Key;

constexpr std::array<const char*, 3> kGroupNames = {"ctrl", "alt", "shift"};

std::optional<std::size_t> group_of(Key key) {
  switch (key) {
    case Key::ControlLeft:
    case Key::ControlRight:
      return 0;
    case Key::Alt:
    case Key::AltGr:
      return 1;
    case Key::ShiftLeft:
    case Key::ShiftRight:
      return 2;
    default:
      return std::nullopt;
  }
}

bool either(const std::set<Key>& pressed, Key a, Key b) {
  return pressed.contains(a) || pressed.contains(b);
}

// Modifiers the binding does not ask for may be held too.
bool matches(const HotkeyBinding& binding, const std::set<Key>& pressed) {
  return pressed.contains(binding.key) &&
         (!binding.ctrl || either(pressed, Key::ControlLeft, Key::ControlRight)) &&
         (!binding.alt || either(pressed, Key::Alt, Key::AltGr)) &&
         (!binding.shift || either(pressed, Key::ShiftLeft, Key::ShiftRight)) &&
         (!binding.meta || either(pressed, Key::MetaLeft, Key::MetaRight));
}

// The group that completed a double tap with this release, if any.
std::optional<std::size_t> track_taps(HookThreadState& hook, const InputEvent& event, Clock::SteadyTime now) {
  const auto group = group_of(event.key);
  if (event.kind == InputEvent::Kind::KeyPress) {
    // Any other key pressed, the Windows keys included, interrupts every tap in progress.
    for (std::size_t i = 0; i < hook.groups.size(); ++i) {
      if (group == i) {
        hook.groups[i].down = true;
      } else {
        hook.groups[i].interrupted = true;
      }
    }
    return std::nullopt;
  }
  if (!group || !hook.groups[*group].down) return std::nullopt;
  TapGroup& tap = hook.groups[*group];
  tap.down = false;
  const bool second = tap.last_release && !tap.interrupted && now - *tap.last_release <= kDoubleTapWindow;
  tap.interrupted = false;
  tap.last_release = second ? std::nullopt : std::optional(now);
  return second ? group : std::nullopt;
}

struct Firing {
  std::string combination;  // empty for a double tap
  std::string action;
};

}  // namespace

void handle_hotkey_event(HotkeyState& state, HookThreadState& hook, Clock& clock, const InputEvent& event) {
  const Clock::SteadyTime now = clock.now();
  if (now - hook.last_event > kIdleReset) {
    hook.pressed.clear();
    hook.groups = {};
    if (auto table = state.table.lock(); table.ok()) table.value()->active.clear();
  }
  hook.last_event = now;

  std::optional<std::size_t> double_tap;
  if (event.kind == InputEvent::Kind::KeyPress) {
    if (event.key != Key::Other) hook.pressed.insert(event.key);  // no binding names an other key
    double_tap = track_taps(hook, event, now);
  } else if (event.kind == InputEvent::Kind::KeyRelease) {
    hook.pressed.erase(event.key);
    double_tap = track_taps(hook, event, now);
  }

  // Decided under the lock, fired after it is released: the callback never runs under it.
  std::vector<Firing> firings;
  HotkeyActionCallback callback;
  {
    auto locked = state.table.lock();
    if (!locked.ok()) return;  // a poisoned table drops the event
    HotkeyTable& table = *locked.value();
    if (!table.app) return;  // nothing fires before set-up has stored the application handle
    callback = table.callback;
    if (!table.bindings.empty()) {
      for (auto it = table.active.begin(); it != table.active.end();) {
        const auto binding = table.bindings.find(*it);
        it = binding == table.bindings.end() || !matches(binding->second, hook.pressed)
                 ? table.active.erase(it)
                 : std::next(it);
      }
      for (const auto& [combination, binding] : table.bindings) {
        if (matches(binding, hook.pressed) && table.active.insert(combination).second) {
          firings.push_back({combination, binding.action});
        }
      }
    }
    if (double_tap) {
      const auto action = table.double_tap_actions.find(kGroupNames[*double_tap]);
      if (action != table.double_tap_actions.end()) firings.push_back({"", action->second});
    }
  }

  const auto logger = log::get(kLogTarget);
  for (const auto& firing : firings) {
    if (firing.combination.empty()) {
      logger->info("Double-tap triggered: {}", firing.action);
    } else {
      logger->info("Hotkey triggered: {} -> {}", firing.combination, firing.action);
    }
    // `hotkey_triggered` is the callback's to emit: only what passes its debounce reaches the page.
    if (callback) callback(firing.action);
  }
}

void run_hotkey_listener(HotkeyState& state, platform::KeyboardHook& hook, Clock& clock) {
  HookThreadState thread_state(clock.now());
  const auto outcome = hook.run([&](const InputEvent& event) {
    // A fault in one event must not end the hook: the next key still counts.
    panic::run_guarded("keyboard hook", [&] { handle_hotkey_event(state, thread_state, clock, event); });
  });
  if (outcome.failed) {
    const bool keyboard = outcome.failure.which == platform::HookFailure::Which::Keyboard;
    log::get(kLogTarget)
        ->error("Hotkey listener failed: {} hook could not be installed (error {})",
                keyboard ? "keyboard" : "mouse", outcome.failure.error_code);
  }
}

}  // namespace vellorand::win_hotkeys
