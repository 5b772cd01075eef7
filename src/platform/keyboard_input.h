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
};

}  // namespace vellorand::platform
