#include <windows.h>

#include <vector>

#include "platform/win32/desktop.h"

namespace vellorand::platform::win32 {

SendInputResult Win32KeyboardInput::send_input(std::span<const KeyInput> events) {
  if (events.empty()) return {};
  std::vector<INPUT> inputs(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const KeyInput& event = events[i];
    INPUT& input = inputs[i];
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = 0;  // scan codes and Unicode units only: the same key whatever the layout
    input.ki.wScan = event.code;
    DWORD flags = event.kind == KeyInput::Kind::Unicode ? KEYEVENTF_UNICODE : KEYEVENTF_SCANCODE;
    if (event.key_up) flags |= KEYEVENTF_KEYUP;
    if (event.extended) flags |= KEYEVENTF_EXTENDEDKEY;
    input.ki.dwFlags = flags;
  }
  SetLastError(0);
  const UINT inserted = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return SendInputResult{inserted, inserted == 0 ? static_cast<uint32_t>(GetLastError()) : 0u};
}

}  // namespace vellorand::platform::win32
