// The low-level keyboard and mouse hooks (SetWindowsHookExA, WH_KEYBOARD_LL then WH_MOUSE_LL) served by a
// GetMessageA loop on the thread that calls run(). stop() ends that loop from any thread by posting WM_QUIT
// to the hook thread and returns only once run() has unhooked and returned, so no hook outlives its owner.
//
// Windows removes a low-level hook whose procedure takes longer than LowLevelHooksTimeout, without a word.
// So the hook procedures only copy the event into a queue and return; a delivery thread of run()'s own
// hands the events to the handler, in order.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/keyboard_hook.h"

namespace vellorand::platform::win32 {

// One event as a hook procedure saw it.
struct HookRecord {
  InputEvent event;
  uint32_t scan_code = 0;  // KBDLLHOOKSTRUCT.scanCode; 0 for mouse events
  uint32_t time = 0;       // KBDLLHOOKSTRUCT.time, milliseconds; 0 for mouse events
};

// On layouts with AltGr, Windows sends a left Control of its own (scan code 0x21D, the time stamp of the
// right Alt) right before each press and release of the right Alt. That Control is part of the AltGr key:
// passed on, it would interrupt an Alt double tap and make AltGr count as Ctrl+Alt. The filter drops it
// and passes every other event on unchanged, in order. A 0x21D Control is held until the next event shows
// whether a right Alt of the same time stamp follows. Owned by the delivery thread.
class AltGrFilter {
 public:
  // Appends to `out` the events this record lets through (none, this one, or a held one and this one).
  void feed(const HookRecord& record, std::vector<InputEvent>& out);
  // Lets a held event through (the hooks are ending).
  void flush(std::vector<InputEvent>& out);

 private:
  std::optional<HookRecord> held_;
  std::optional<HookRecord> previous_;  // the last record fed
};

class Win32KeyboardHook final : public KeyboardHook {
 public:
  ~Win32KeyboardHook() override { stop(); }

  HookRunOutcome run(Handler handler) override;

  // Ends the running loop and waits for run() to return. A stop that comes before run() has started makes
  // that run return at once, without installing the hooks.
  void stop() override;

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
