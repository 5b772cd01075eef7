// The low-level hook on its own thread, seeing this program's own SendInput keys.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/keyboard_simulator.h"
#include "platform/win32/desktop.h"
#include "platform/win32/keyboard_hook.h"
#include "test_windows.h"
#include "wine_gaps.h"

namespace vellorand::platform::win32 {
namespace {

using testing::TestWindows;

TEST(Win32KeyboardHook, SeesInjectedKeysAndStopsByJoiningItsThread) {
  auto& w = TestWindows::get();
  Win32KeyboardHook hook;
  std::mutex mutex;
  std::vector<InputEvent> seen;
  HookRunOutcome outcome;
  std::thread hook_thread([&] {
    outcome = hook.run([&](const InputEvent& event) {
      std::lock_guard lock(mutex);
      if (event.kind == InputEvent::Kind::KeyPress || event.kind == InputEvent::Kind::KeyRelease) {
        seen.push_back(event);
      }
    });
  });
  ASSERT_TRUE(TestWindows::pump_until([&] { return hook.is_running(); }));

  w.focus(w.edit);
  Win32KeyboardInput input;
  {
    auto simulator = KeyboardSimulator::create(input);
    ASSERT_TRUE(simulator.ok());
    ASSERT_TRUE(simulator.value()->click(scan::kShift).ok());
  }
  const auto both_seen = [&] {
    std::lock_guard lock(mutex);
    return seen.size() >= 2;
  };
  EXPECT_TRUE(TestWindows::pump_until(both_seen));

  hook.stop();
  EXPECT_FALSE(hook.is_running());
  hook_thread.join();
  EXPECT_FALSE(outcome.failed);

  std::lock_guard lock(mutex);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, InputEvent::Kind::KeyPress);
  EXPECT_EQ(seen[1].kind, InputEvent::Kind::KeyRelease);
  for (const auto& event : seen) EXPECT_TRUE(event.injected);
  // Wine hands keys sent by scan code alone to the hook with virtual key 0.
  WINE_GAP_IF(seen[0].virtual_key == 0, "SendInput(KEYEVENTF_SCANCODE without a virtual-key code)",
              "the hook sees virtual key 0");
  for (const auto& event : seen) EXPECT_EQ(event.key, Key::ShiftLeft) << "virtual key " << event.virtual_key;
}

TEST(Win32KeyboardHook, AStopBeforeTheLoopStartsEndsThatRunAtOnce) {
  Win32KeyboardHook hook;
  hook.stop();
  bool called = false;
  const HookRunOutcome outcome = hook.run([&](const InputEvent&) { called = true; });
  EXPECT_FALSE(outcome.failed);
  EXPECT_FALSE(called);
  EXPECT_FALSE(hook.is_running());
}

TEST(Win32KeyboardHook, VirtualKeysMapToTheKeysOfTheHotkeyRules) {
  const struct {
    uint32_t vk;
    Key key;
  } cases[] = {
      {VK_LCONTROL, Key::ControlLeft},
      {VK_RCONTROL, Key::ControlRight},
      {VK_LSHIFT, Key::ShiftLeft},
      {VK_RSHIFT, Key::ShiftRight},
      {VK_LMENU, Key::Alt},
      {VK_RMENU, Key::AltGr},
      {VK_LWIN, Key::MetaLeft},
      {VK_RWIN, Key::MetaRight},
      {'A', Key::A},
      {'Z', Key::Z},
      {'0', Key::Num0},
      {'9', Key::Num9},
      {VK_F1, Key::F1},
      {VK_F12, Key::F12},
      {VK_F13, Key::Other},
      {VK_SPACE, Key::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32KeyboardHook::key_for_virtual_key(c.vk), c.key) << "vk " << c.vk;
  }
}

}  // namespace
}  // namespace vellorand::platform::win32
