#include "platform/foreground.h"

#include "platform/keyboard_simulator.h"

namespace vellorand::platform {

bool bring_to_front(WindowSystem& windows, KeyboardInput& keyboard, WindowHandle window) {
  if (windows.is_iconic(window)) windows.show_window(window, ShowCommand::Restore);
  (void)windows.bring_window_to_top(window);
  if (windows.set_foreground_window(window) || windows.foreground_window() == window) return true;
  // Windows lets a process that just sent input take the foreground: tap Alt and try once more.
  if (auto keys = KeyboardSimulator::create(keyboard)) {
    (void)keys.value()->press(scan::kAlt);
    (void)keys.value()->release(scan::kAlt);
  }
  (void)windows.bring_window_to_top(window);
  return windows.set_foreground_window(window) || windows.foreground_window() == window;
}

}  // namespace vellorand::platform
