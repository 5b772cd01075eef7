// Bringing another program's window to the front, as the user's own switch to it would: shared by the
// insertion, which pastes into it, and the context readers, which can read its focused control and caret
// only while its thread is in front.
#pragma once

#include "platform/keyboard_input.h"
#include "platform/window_system.h"

namespace vellorand::platform {

// One forced attempt: restored when minimised (ShowWindow SW_RESTORE), raised (BringWindowToTop), then
// SetForegroundWindow. When Windows refuses (its foreground lock lets only the process that received the
// last input take the foreground), an Alt tap through `keyboard` and once more. True when the window is
// in front afterwards. Blocks only for the calls; any thread.
bool bring_to_front(WindowSystem& windows, KeyboardInput& keyboard, WindowHandle window);

}  // namespace vellorand::platform
