/*
 * Translates scan codes into the Key values that hook events carry and into the short names from
 * which shortcut strings are built. Both lookups scan one constant table from the top and return
 * the first match, so a key's two translations stay in step. A code without a row still gets an
 * answer: Key::Other from one lookup, a name made from its hex digits from the other.
 */
#include "platform/sim/keys.h"

#include <array>
#include <cstdio>
#include <utility>

namespace vellorand::platform::sim {
namespace {

struct KeyRow {
  Key key;
  uint16_t scan;
  const char* name;
};

// The array's length is deduced from the rows, so a new key needs only a new row here.
constexpr std::array kKeys = {
    KeyRow{Key::ControlLeft, sc::kControlLeft, "ctrl"},
    KeyRow{Key::ControlRight, sc::kControlRight, "rctrl"},
    KeyRow{Key::ShiftLeft, sc::kShiftLeft, "shift"},
    KeyRow{Key::ShiftRight, sc::kShiftRight, "rshift"},
    KeyRow{Key::Alt, sc::kAlt, "alt"},
    KeyRow{Key::AltGr, sc::kAltGr, "altgr"},
    KeyRow{Key::MetaLeft, sc::kMetaLeft, "win"},
    KeyRow{Key::MetaRight, sc::kMetaRight, "rwin"},
    KeyRow{Key::Q, 0x10, "q"},
    KeyRow{Key::W, 0x11, "w"},
    KeyRow{Key::E, 0x12, "e"},
    KeyRow{Key::R, 0x13, "r"},
    KeyRow{Key::T, 0x14, "t"},
    KeyRow{Key::Y, 0x15, "y"},
    KeyRow{Key::U, 0x16, "u"},
    KeyRow{Key::I, 0x17, "i"},
    KeyRow{Key::O, 0x18, "o"},
    KeyRow{Key::P, 0x19, "p"},
    KeyRow{Key::A, 0x1E, "a"},
    KeyRow{Key::S, 0x1F, "s"},
    KeyRow{Key::D, 0x20, "d"},
    KeyRow{Key::F, 0x21, "f"},
    KeyRow{Key::G, 0x22, "g"},
    KeyRow{Key::H, 0x23, "h"},
    KeyRow{Key::J, 0x24, "j"},
    KeyRow{Key::K, 0x25, "k"},
    KeyRow{Key::L, 0x26, "l"},
    KeyRow{Key::Z, 0x2C, "z"},
    KeyRow{Key::X, 0x2D, "x"},
    KeyRow{Key::C, 0x2E, "c"},
    KeyRow{Key::V, 0x2F, "v"},
    KeyRow{Key::B, 0x30, "b"},
    KeyRow{Key::N, 0x31, "n"},
    KeyRow{Key::M, 0x32, "m"},
    KeyRow{Key::Num1, 0x02, "1"},
    KeyRow{Key::Num2, 0x03, "2"},
    KeyRow{Key::Num3, 0x04, "3"},
    KeyRow{Key::Num4, 0x05, "4"},
    KeyRow{Key::Num5, 0x06, "5"},
    KeyRow{Key::Num6, 0x07, "6"},
    KeyRow{Key::Num7, 0x08, "7"},
    KeyRow{Key::Num8, 0x09, "8"},
    KeyRow{Key::Num9, 0x0A, "9"},
    KeyRow{Key::Num0, 0x0B, "0"},
    KeyRow{Key::F1, 0x3B, "f1"},
    KeyRow{Key::F2, 0x3C, "f2"},
    KeyRow{Key::F3, 0x3D, "f3"},
    KeyRow{Key::F4, 0x3E, "f4"},
    KeyRow{Key::F5, 0x3F, "f5"},
    KeyRow{Key::F6, 0x40, "f6"},
    KeyRow{Key::F7, 0x41, "f7"},
    KeyRow{Key::F8, 0x42, "f8"},
    KeyRow{Key::F9, 0x43, "f9"},
    KeyRow{Key::F10, 0x44, "f10"},
    KeyRow{Key::F11, 0x57, "f11"},
    KeyRow{Key::F12, 0x58, "f12"},
};

}  // namespace

// Unlisted keys all become Key::Other, so the result cannot be turned back into a scan code.
Key key_for_scan(uint16_t scan_code) {
  for (const auto& row : kKeys) {
    if (row.scan == scan_code) return row.key;
  }
  return Key::Other;
}

std::string scan_name(uint16_t scan_code) {
  // Insert has no row in the table, so it is named here, while key_for_scan reports it as
  // Key::Other.
  if (scan_code == sc::kInsert) return "insert";
  for (const auto& row : kKeys) {
    if (row.scan == scan_code) return row.name;
  }
  // The longest result is "sc" plus four hex digits and the terminator, 7 bytes, so 8 are enough.
  // Code 0x39, which has no row, becomes "sc39".
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "sc%02x", scan_code);
  return buffer;
}

}  // namespace vellorand::platform::sim
