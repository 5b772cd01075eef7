// The low-level hook on its own thread, seeing this program's own SendInput keys.
#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/keyboard_simulator.h"
#include "platform/win32/desktop.h"
#include "platform/win32/keyboard_hook.h"
#include "test_windows.h"

namespace vellorand::platform {

// Readable failure messages: "press", not "4-byte object".
void PrintTo(InputEvent::Kind kind, std::ostream* out) {
  static constexpr const char* kNames[] = {"press",          "release", "button press",
                                           "button release", "move",    "wheel"};
  *out << kNames[static_cast<int>(kind)];
}

}  // namespace vellorand::platform

namespace vellorand::platform::win32 {
namespace {

using testing::TestWindows;

// The hook on its own thread, with a handler that records key events; `gate`, when given, holds the
// handler at its first event until it opens.
class RunningHook {
 public:
  explicit RunningHook(std::shared_future<void> gate = {}) : gate_(std::move(gate)) {
    thread_ = std::thread([this] {
      outcome_ = hook_.run([this](const InputEvent& event) {
        if (event.kind != InputEvent::Kind::KeyPress && event.kind != InputEvent::Kind::KeyRelease) return;
        if (gate_.valid()) gate_.wait();
        std::lock_guard lock(mutex_);
        seen_.push_back(event);
      });
    });
  }
  ~RunningHook() { stop(); }

  bool started() {
    return TestWindows::pump_until([&] { return hook_.is_running(); });
  }
  HookRunOutcome stop() {
    if (thread_.joinable()) {
      hook_.stop();
      EXPECT_FALSE(hook_.is_running());
      thread_.join();
    }
    return outcome_;
  }
  std::vector<InputEvent> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool wait_for(size_t count) {
    return TestWindows::pump_until([&] { return seen().size() >= count; });
  }

 private:
  Win32KeyboardHook hook_;
  std::shared_future<void> gate_;
  std::mutex mutex_;
  std::vector<InputEvent> seen_;
  HookRunOutcome outcome_;
  std::thread thread_;
};

constexpr uint16_t kScanA = 0x1E;
constexpr uint16_t kScanB = 0x30;

using Stroke = std::pair<InputEvent::Kind, uint32_t>;  // press or release, virtual key

std::vector<Stroke> strokes_of(const std::vector<InputEvent>& events) {
  std::vector<Stroke> out;
  for (const auto& event : events) out.emplace_back(event.kind, event.virtual_key);
  return out;
}

std::vector<Stroke> clicks(std::initializer_list<uint32_t> virtual_keys) {
  std::vector<Stroke> out;
  for (const uint32_t vk : virtual_keys) {
    out.emplace_back(InputEvent::Kind::KeyPress, vk);
    out.emplace_back(InputEvent::Kind::KeyRelease, vk);
  }
  return out;
}

TEST(Win32KeyboardHook, SeesTheIdentityOfKeysSentByScanCodeAndStopsByJoiningItsThread) {
  auto& w = TestWindows::get();
  RunningHook hook;
  ASSERT_TRUE(hook.started());
  ASSERT_TRUE(w.focus(w.edit)) << "the test window did not take the focus";
  Win32KeyboardInput input;
  {
    auto simulator = KeyboardSimulator::create(input);
    ASSERT_TRUE(simulator.ok());
    for (const uint16_t key : {scan::kShift, scan::kControl, scan::kV, scan::kInsert}) {
      ASSERT_TRUE(simulator.value()->click(key).ok());
    }
  }
  EXPECT_TRUE(hook.wait_for(8));
  EXPECT_FALSE(hook.stop().failed);

  const auto seen = hook.seen();
  EXPECT_EQ(strokes_of(seen), clicks({VK_LSHIFT, VK_LCONTROL, 'V', VK_INSERT}));
  for (const auto& event : seen) EXPECT_TRUE(event.injected);
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen[0].key, Key::ShiftLeft);
  EXPECT_EQ(seen[2].key, Key::ControlLeft);
  EXPECT_EQ(seen[4].key, Key::V);
}

// Windows removes a low-level hook that answers later than LowLevelHooksTimeout, silently; Wine instead
// passes the key on without the late hook and goes on calling it. Either way a handler run inside the hook
// procedure loses events, which is what this test sees under Wine.
TEST(Win32KeyboardHook, AHandlerThatWaitsHoldsUpNeitherTheHookNorTheKeys) {
  auto& w = TestWindows::get();
  std::promise<void> open;
  RunningHook hook(open.get_future().share());
  ASSERT_TRUE(hook.started());
  testing::set_control_text(w.edit, L"");
  ASSERT_TRUE(w.focus(w.edit)) << "the test window did not take the focus";
  Win32KeyboardInput input;
  {
    auto simulator = KeyboardSimulator::create(input);
    ASSERT_TRUE(simulator.ok());
    for (const uint16_t key : {kScanA, kScanB, scan::kC}) ASSERT_TRUE(simulator.value()->click(key).ok());
  }
  // The handler still waits at the first key, yet every key has passed the hook on to the control.
  EXPECT_TRUE(TestWindows::pump_until([&] { return testing::control_text(w.edit) == "abc"; }));
  EXPECT_TRUE(hook.seen().empty());
  open.set_value();
  // Nothing was lost or reordered while the handler waited.
  EXPECT_TRUE(hook.wait_for(6));
  EXPECT_EQ(strokes_of(hook.seen()), clicks({'A', 'B', 'C'}));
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

// The synthetic left Control of AltGr cannot be produced here: the simulated desktop has no keyboard
// layout, and Wine does not send it (its AltGr is a plain right Alt). So the filter is fed records as the
// hook procedure gets them on Windows: scan code 0x21D, the time stamp of the right Alt.
TEST(AltGrFilter, TheSyntheticControlOfAltGrIsDroppedAndNothingElse) {
  using Kind = InputEvent::Kind;
  constexpr auto P = Kind::KeyPress;
  constexpr auto R = Kind::KeyRelease;
  const auto key = [](Kind kind, uint32_t vk, uint32_t scan_code, uint32_t time) {
    return HookRecord{InputEvent{kind, Win32KeyboardHook::key_for_virtual_key(vk), vk, false}, scan_code,
                      time};
  };
  const auto altgr_control = [&](Kind kind, uint32_t time) { return key(kind, VK_LCONTROL, 0x21D, time); };
  const auto right_alt = [&](Kind kind, uint32_t time) { return key(kind, VK_RMENU, 0x38, time); };
  const auto left_control = [&](Kind kind, uint32_t time) { return key(kind, VK_LCONTROL, 0x1D, time); };
  const HookRecord mouse{InputEvent{Kind::MouseMove, Key::Other, 0, false}, 0, 0};

  const struct {
    const char* name;
    std::vector<HookRecord> fed;
    std::vector<Stroke> delivered;  // after a final flush
  } cases[] = {
      {"an AltGr double tap",
       {altgr_control(P, 100), right_alt(P, 100), altgr_control(R, 180), right_alt(R, 180),
        altgr_control(P, 300), right_alt(P, 300), altgr_control(R, 380), right_alt(R, 380)},
       clicks({VK_RMENU, VK_RMENU})},
      {"released right Alt first", {right_alt(R, 50), altgr_control(R, 50)}, {{R, VK_RMENU}}},
      {"a real left Control with the same time stamp",
       {left_control(P, 100), right_alt(P, 100)},
       {{P, VK_LCONTROL}, {P, VK_RMENU}}},
      {"0x21D before a right Alt of another time",
       {altgr_control(P, 100), right_alt(P, 101)},
       {{P, VK_LCONTROL}, {P, VK_RMENU}}},
      {"0x21D before another key",
       {altgr_control(P, 100), key(P, 'A', 0x1E, 100)},
       {{P, VK_LCONTROL}, {P, 'A'}}},
      {"0x21D before a mouse event",
       {altgr_control(P, 100), mouse},
       {{P, VK_LCONTROL}, {Kind::MouseMove, 0}}},
      {"0x21D before the right Alt's release",
       {altgr_control(P, 100), right_alt(R, 100)},
       {{P, VK_LCONTROL}, {R, VK_RMENU}}},
      {"0x21D left alone at the end", {altgr_control(P, 100)}, {{P, VK_LCONTROL}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AltGrFilter filter;
    std::vector<InputEvent> out;
    for (const auto& record : c.fed) filter.feed(record, out);
    filter.flush(out);
    EXPECT_EQ(strokes_of(out), c.delivered);
  }
}

}  // namespace
}  // namespace vellorand::platform::win32
