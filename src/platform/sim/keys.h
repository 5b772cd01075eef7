// Scan codes of the simulated keyboard (set 1; extended keys carry 0x80, as in keyboard_simulator.h) and
// their mapping to the keys the low-level hook reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/keyboard_hook.h"
#include "platform/keyboard_input.h"

namespace vellorand::platform::sim {

namespace sc {
inline constexpr uint16_t kControlLeft = 0x1D;
inline constexpr uint16_t kControlRight = 0x9D;
inline constexpr uint16_t kShiftLeft = 0x2A;
inline constexpr uint16_t kShiftRight = 0x36;
inline constexpr uint16_t kAlt = 0x38;
inline constexpr uint16_t kAltGr = 0xB8;
inline constexpr uint16_t kMetaLeft = 0xDB;
inline constexpr uint16_t kMetaRight = 0xDC;
inline constexpr uint16_t kInsert = 0xD2;
inline constexpr uint16_t kC = 0x2E;
inline constexpr uint16_t kV = 0x2F;
}  // namespace sc

// The scan code (with 0x80 for an extended key) of a KeyInput.
inline uint16_t scan_of(const KeyInput& input) {
  return static_cast<uint16_t>(input.code | (input.extended ? 0x80 : 0));
}

Key key_for_scan(uint16_t scan_code);
// A short name for shortcut logs: "v", "insert", "f5", or "sc" and the hex code.
std::string scan_name(uint16_t scan_code);

}  // namespace vellorand::platform::sim
