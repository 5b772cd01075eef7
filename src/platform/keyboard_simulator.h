// A keyboard input simulator over KeyboardInput: presses, releases and clicks by scan code, types text as
// Unicode key strokes, and releases every key it still holds when it is destroyed, so a failure half-way
// through a shortcut never leaves Ctrl or Shift down on the user's desktop.
//
// One instance belongs to one thread for its life.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/keyboard_input.h"
#include "platform/os_error.h"

namespace vellorand::platform {

// Scan codes of the keys the program sends. Codes above 0x7F are extended keys (sent as code & 0x7F with
// KEYEVENTF_EXTENDEDKEY).
namespace scan {
inline constexpr uint16_t kControl = 0x1D;
inline constexpr uint16_t kShift = 0x2A;
inline constexpr uint16_t kAlt = 0x38;
inline constexpr uint16_t kC = 0x2E;
inline constexpr uint16_t kV = 0x2F;
inline constexpr uint16_t kInsert = 0x52 | 0x80;  // extended
}  // namespace scan

// Error text of a SendInput call that did not insert all of its events.
inline constexpr std::string_view kInputBlockedText =
    "not all input events were sent. they may have been blocked by UIPI";

class KeyboardSimulator {
 public:
  // Fails with the injector's error when it cannot be opened.
  static OsResult<std::unique_ptr<KeyboardSimulator>> create(KeyboardInput& input);

  ~KeyboardSimulator();
  KeyboardSimulator(const KeyboardSimulator&) = delete;
  KeyboardSimulator& operator=(const KeyboardSimulator&) = delete;

  // One key event each. A refused event fails with kInputBlockedText (and SendInput's error code, if any).
  OsStatus press(uint16_t scan_code);
  OsStatus release(uint16_t scan_code);
  OsStatus click(uint16_t scan_code);

  // Each UTF-16 unit of the text as a Unicode key press and release. Fails on invalid UTF-8 or a refused
  // event.
  OsStatus type_text(std::string_view text);

 private:
  explicit KeyboardSimulator(KeyboardInput& input) : input_(input) {}
  OsStatus send(std::span<const KeyInput> events);
  static KeyInput scan_event(uint16_t scan_code, bool key_up);

  KeyboardInput& input_;
  std::vector<uint16_t> held_;  // pressed and not yet released, in press order
};

}  // namespace vellorand::platform
