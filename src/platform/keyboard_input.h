// Synthetic keyboard input: SendInput with KEYBDINPUT records. The program sends keys by scan code
// (KEYEVENTF_SCANCODE; wVk carries the layout's virtual key of that scan code, which Windows ignores and
// Wine needs) so that the target sees the same key whatever the keyboard layout, and Unicode characters
// (KEYEVENTF_UNICODE) for the text typer.
//
// Any thread may call these (text insertion calls them on the job-executor thread, the text action on a
// task). Windows drops input aimed at a window of a higher integrity level without saying so: the call
// succeeds and nothing arrives.
#pragma once

#include <cstdint>
#include <span>

#include "platform/os_error.h"
#include "platform/window_system.h"

namespace vellorand::platform {

struct KeyInput {
  enum class Kind { ScanCode, Unicode };
  Kind kind = Kind::ScanCode;
  uint16_t code = 0;      // the scan code (low 7 bits for an extended key) or one UTF-16 unit
  bool key_up = false;    // KEYEVENTF_KEYUP
  bool extended = false;  // KEYEVENTF_EXTENDEDKEY

  bool operator==(const KeyInput&) const = default;
};

struct SendInputResult {
  uint32_t inserted = 0;    // SendInput's return: how many events entered the input stream
  uint32_t error_code = 0;  // GetLastError() when inserted is 0
};

class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;

  // Readies the input injector before a simulator's first event. On Windows there is nothing to open, so it
  // succeeds; an injector that cannot serve (no input desktop) fails with the system's error.
  virtual OsStatus open() = 0;

  // SendInput with the events in order. Fewer inserted than given means the rest were blocked.
  virtual SendInputResult send_input(std::span<const KeyInput> events) = 0;

  // The scan code of the key that types `letter` (a lower-case ASCII letter) in the keyboard layout of the
  // thread that owns `window` (GetWindowThreadProcessId, GetKeyboardLayout; the calling thread's layout
  // when the window is gone): VkKeyScanExW, then MapVirtualKeyExW(MAPVK_VK_TO_VSC). A scan code is a
  // physical key, so a fixed one types another letter on another layout (on Dvorak QWERTY's "V" key types
  // "k"). Where no key types the letter (a Cyrillic layout), the key of the letter's virtual key, which is
  // what a Ctrl shortcut means there; `qwerty_scan_code` when the layout maps neither.
  virtual uint16_t letter_scan_code(char letter, WindowHandle window, uint16_t qwerty_scan_code) = 0;

  // Whether Ctrl, Shift, Alt or a Windows key is down now, by anyone (GetAsyncKeyState): a shortcut's own
  // keys, still held by the user, would join a key combination sent now.
  virtual bool modifier_held() = 0;
};

}  // namespace vellorand::platform
