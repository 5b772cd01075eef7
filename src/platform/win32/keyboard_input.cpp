#include <windows.h>

#include <vector>

#include "platform/win32/desktop.h"

namespace vellorand::platform::win32 {
namespace {

WORD virtual_key_of(uint16_t scan_code, bool extended) {
  const UINT code = extended ? (0xE000u | scan_code) : scan_code;
  return static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VSC_TO_VK_EX));
}

}  // namespace

uint16_t letter_scan_code_in_layout(char letter, HKL layout, uint16_t qwerty_scan_code) {
  // Low byte the virtual key, high byte the shift state; -1 when no key of the layout types the letter.
  const SHORT typed = VkKeyScanExW(static_cast<WCHAR>(static_cast<unsigned char>(letter)), layout);
  UINT virtual_key = typed != -1 ? LOBYTE(typed) : 0;
  // Letters' virtual keys are their upper-case codes; without a key for the letter, a Ctrl shortcut is
  // that virtual key (Ctrl+V on a Cyrillic layout is the key of VK "V").
  if (virtual_key == 0 && letter >= 'a' && letter <= 'z') virtual_key = static_cast<UINT>(letter - 'a' + 'A');
  const UINT scan_code = virtual_key != 0 ? MapVirtualKeyExW(virtual_key, MAPVK_VK_TO_VSC, layout) : 0;
  // Extended keys never type a letter; a zero or out-of-range answer keeps the QWERTY key.
  if (scan_code == 0 || scan_code > 0x7F) return qwerty_scan_code;
  return static_cast<uint16_t>(scan_code);
}

uint16_t Win32KeyboardInput::letter_scan_code(char letter, WindowHandle window, uint16_t qwerty_scan_code) {
  // The target's thread decides how the scan code reads; thread id 0 (window gone) is this thread's layout.
  const DWORD thread = GetWindowThreadProcessId(reinterpret_cast<HWND>(window), nullptr);
  return letter_scan_code_in_layout(letter, GetKeyboardLayout(thread), qwerty_scan_code);
}

bool Win32KeyboardInput::modifier_held() {
  for (const int key : {VK_CONTROL, VK_SHIFT, VK_MENU, VK_LWIN, VK_RWIN}) {
    if ((GetAsyncKeyState(key) & 0x8000) != 0) return true;
  }
  return false;
}

SendInputResult Win32KeyboardInput::send_input(std::span<const KeyInput> events) {
  if (events.empty()) return {};
  std::vector<INPUT> inputs(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const KeyInput& event = events[i];
    INPUT& input = inputs[i];
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = event.code;
    const bool unicode = event.kind == KeyInput::Kind::Unicode;
    // The key is its scan code: Windows ignores wVk beside KEYEVENTF_SCANCODE and finds the virtual key
    // in the active layout itself. Wine does not, and hands the target virtual key 0 unless wVk is filled,
    // so it carries the layout's own mapping of the same scan code.
    input.ki.wVk = unicode ? 0 : virtual_key_of(event.code, event.extended);
    DWORD flags = unicode ? KEYEVENTF_UNICODE : KEYEVENTF_SCANCODE;
    if (event.key_up) flags |= KEYEVENTF_KEYUP;
    if (event.extended) flags |= KEYEVENTF_EXTENDEDKEY;
    input.ki.dwFlags = flags;
  }
  SetLastError(0);
  const UINT inserted = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return SendInputResult{inserted, inserted == 0 ? static_cast<uint32_t>(GetLastError()) : 0u};
}

}  // namespace vellorand::platform::win32
