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
