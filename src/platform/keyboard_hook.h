// System-wide low-level input hooks: SetWindowsHookExA with WH_KEYBOARD_LL and WH_MOUSE_LL, served by a
// GetMessageA loop on the thread that installed them. Events are only observed and passed on
// (CallNextHookEx), never swallowed.
//
// run() is called on the dedicated keyboard-hook thread and keeps it for the life of the hooks. The hook
// procedures only queue each event (Windows silently removes a hook that answers late); the handler is
// called on one delivery thread of the hook's own, for every event of the desktop in order, and should
// still return soon: events wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vellorand::platform {

// The keys the hotkey rules name; every other key is Other (with its virtual-key code in InputEvent).
enum class Key : uint8_t {
  Other,
  ControlLeft,
  ControlRight,
  Alt,
  AltGr,
  ShiftLeft,
  ShiftRight,
  MetaLeft,
  MetaRight,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

struct InputEvent {
  enum class Kind { KeyPress, KeyRelease, ButtonPress, ButtonRelease, MouseMove, Wheel };
  Kind kind = Kind::KeyPress;
  Key key = Key::Other;      // for key events
  uint32_t virtual_key = 0;  // KBDLLHOOKSTRUCT.vkCode for key events
  bool injected = false;     // LLKHF_INJECTED: the event came from SendInput
};

struct HookFailure {
  enum class Which { Keyboard, Mouse };
  Which which = Which::Keyboard;
  uint32_t error_code = 0;  // GetLastError() after SetWindowsHookExA
};

struct HookRunOutcome {
  bool failed = false;  // a hook could not be installed; the loop never ran
  HookFailure failure;
};

class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  using Handler = std::function<void(const InputEvent&)>;

  // Installs the keyboard hook, then the mouse hook, and pumps messages on the calling thread, calling the
  // handler for every event. Returns when the message loop ends (GetMessageA returned), or at once when a
  // hook could not be installed.
  virtual HookRunOutcome run(Handler handler) = 0;

  // Ends the loop of a running run() from any thread and returns once run() has returned: the handler is
  // not called after that. Called at quit, before whatever the handler reaches goes away.
  virtual void stop() = 0;
};

}  // namespace vellorand::platform
