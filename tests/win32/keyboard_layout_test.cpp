// The paste and copy shortcuts are sent by scan code, which the target's keyboard layout reads: the key
// chosen is the one that types "v" (or "c") in that layout, for every layout the system here can load.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/keyboard_simulator.h"
#include "platform/win32/desktop.h"

namespace vellorand::platform::win32 {
namespace {

struct LayoutCase {
  const wchar_t* id;  // the layout's KLID, as LoadKeyboardLayoutW takes it
  const char* name;
  UINT q_key_virtual_key;  // what the key at scan code 0x10 (QWERTY's "Q") is in this layout
  uint16_t v_scan_code;
  uint16_t c_scan_code;
};

// The keys as the layouts' tables place them: Dvorak moves both letters; AZERTY and QWERTZ keep V and C
// where QWERTY has them (and move Q, A, Z, Y, M).
constexpr LayoutCase kLayouts[] = {
    {L"00000409", "US", 'Q', 0x2F, 0x2E},
    {L"00010409", "US Dvorak", VK_OEM_7, 0x34, 0x17},
    {L"0000040C", "French AZERTY", 'A', 0x2F, 0x2E},
    {L"00000407", "German QWERTZ", 'Q', 0x2F, 0x2E},
    {L"00000419", "Russian", 'Q', 0x2F, 0x2E},  // no key types "v": the key of VK "V"
};

TEST(LetterScanCode, TheKeyThatTypesTheLetterInEachLoadableLayout) {
  int checked = 0;
  for (const LayoutCase& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const HKL loaded = LoadKeyboardLayoutW(layout.id, KLF_NOTELLSHELL);
    // A system may lack a layout, or (Wine) hand back another one: a layout counts only when its keys are
    // where its table puts them.
    if (loaded == nullptr || MapVirtualKeyExW(0x10, MAPVK_VSC_TO_VK, loaded) != layout.q_key_virtual_key) {
      std::printf("[ NOTE     ] layout %s (%ls) not loadable here\n", layout.name, layout.id);
      continue;
    }
    EXPECT_EQ(letter_scan_code_in_layout('v', loaded, scan::kV), layout.v_scan_code);
    EXPECT_EQ(letter_scan_code_in_layout('c', loaded, scan::kC), layout.c_scan_code);
    ++checked;
  }
  EXPECT_GE(checked, 1) << "not even the US layout could be loaded";
}

}  // namespace
}  // namespace vellorand::platform::win32
