// The low-level keyboard and mouse hooks (SetWindowsHookExA, WH_KEYBOARD_LL then WH_MOUSE_LL) served by a
// GetMessageA loop on the thread that calls run(). stop() ends that loop from any thread by posting WM_QUIT
// to the hook thread and returns only once run() has unhooked and returned, so no hook outlives its owner.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/keyboard_hook.h"

namespace vellorand::platform::win32 {

class Win32KeyboardHook final : public KeyboardHook {
 public:
  ~Win32KeyboardHook() override { stop(); }

  HookRunOutcome run(Handler handler) override;

  // Ends the running loop and waits for run() to return. A stop that comes before run() has started makes
  // that run return at once, without installing the hooks.
  void stop();

  // True while both hooks are installed and served.
  bool is_running();

  // The key the hotkey rules know for a virtual-key code (KBDLLHOOKSTRUCT.vkCode); Other for the rest.
  static Key key_for_virtual_key(uint32_t virtual_key);

 private:
  std::mutex mutex_;  // guards the four members below
  std::condition_variable changed_;
  DWORD thread_ = 0;      // the hook thread while run() serves the hooks
  bool running_ = false;  // run() owns the thread's loop: stop() must post and wait
  bool hooked_ = false;   // both hooks installed
  bool stop_requested_ = false;
};

}  // namespace vellorand::platform::win32
