// The hook thread's decisions, event by event on a hand-moved clock: double taps of the modifier
// groups and registered combinations.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/log_capture.h"
#include "win_hotkeys/hotkey_fixture.h"

namespace vellorand::win_hotkeys {
namespace {

using Kind = platform::InputEvent::Kind;
using platform::Key;

struct Case {
  std::string name;
  std::string script;
};

// Connects the application handle and the callback first, since nothing fires without the handle,
// then gives ctrl, alt and shift an action each. The Windows keys have no group to map.
class DoubleTaps : public HotkeyScript {
 protected:
  void SetUp() override {
    connect();
    ASSERT_TRUE(
        set_double_tap_actions(state_, {{"ctrl", "profile:1"}, {"alt", "profile:2"}, {"shift", "profile:3"}})
            .ok());
  }
};

TEST_F(DoubleTaps, FireOnASecondUninterruptedReleaseWithinTheWindow) {
  // Time is measured from release to release, and 420 ms still counts. In the hold case the
  // releases are 300 + 110 = 410 ms apart, so the second one fires; the last release, 420 ms
  // later, is a new first tap because firing starts the sequence over.
  const Case cases[] = {
      {"a second release 300 ms later fires; a third 200 ms after it starts over",
       "+ctrl -ctrl 300 +ctrl -ctrl !profile:1 200 +ctrl -ctrl"},
      {"the window is inclusive", "+ctrl -ctrl 420 +ctrl -ctrl !profile:1"},
      {"421 ms is too late, and starts a new first tap",
       "+ctrl -ctrl 421 +ctrl -ctrl 100 +ctrl -ctrl !profile:1"},
      {"the hold counts: release to release",
       "+ctrl 400 -ctrl 300 +ctrl 110 -ctrl 410 +ctrl 10 -ctrl !profile:1"},
      {"Ctrl+C inside the first tap only starts the sequence",
       "+ctrl +c -c -ctrl 100 +ctrl -ctrl !profile:1"},
      {"a key pressed during the second tap spoils it",
       "+ctrl -ctrl 100 +ctrl +c -c -ctrl 100 +ctrl -ctrl !profile:1"},
      {"Shift between two Ctrl taps stops them",
       "+ctrl -ctrl 100 +shift -shift 100 +ctrl -ctrl 100 +ctrl -ctrl !profile:1"},
      {"a Windows key interrupts too", "+ctrl -ctrl 100 +meta -meta 100 +ctrl -ctrl"},
      {"a mouse click or move between does not", "+ctrl -ctrl 100 click move 100 +ctrl -ctrl !profile:1"},
      {"left and right keys are one group", "+ctrl -ctrl 100 +rctrl -rctrl !profile:1"},
      {"Alt and AltGr are one group", "+alt -alt 100 +altgr -altgr !profile:2"},
      {"Shift", "+rshift -rshift 100 +shift -shift !profile:3"},
      {"a group without an action fires nothing, and a Windows key has no group",
       "+meta -meta 100 +meta -meta"},
      {"a release never pressed is no tap", "-ctrl 100 -ctrl 100 +ctrl -ctrl"},
      {"more than 1 s of silence forgets the first tap",
       "+ctrl -ctrl 1001 +ctrl -ctrl 100 +ctrl -ctrl !profile:1"},
  };
  for (const auto& c : cases) {
    // A new hook state drops the held keys and half-finished taps of the previous case. The clock
    // is never set back; the 5 s step puts a long silence before the first event of each case.
    hook_ = HookThreadState(clock_.now());
    clock_.advance(std::chrono::seconds(5));
    run(c.script, c.name);
  }
}

// The hook emits nothing itself: the callback announces what passes its debounce.
TEST_F(DoubleTaps, FireThroughTheCallbackWithALogLine) {
  testing::LogCapture log;
  run("+ctrl -ctrl 100 +ctrl -ctrl !profile:1", "ctrl");
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(log.contains("[app_lib::win_hotkeys] Double-tap triggered: profile:1")) << log.lines().size();

  // Replaced as a whole: ctrl no longer fires, alt does.
  ASSERT_TRUE(set_double_tap_actions(state_, {{"alt", "profile:9"}}).ok());
  // The previous run ended on a tap that fired, so no first tap is pending. Two ctrl taps 100 ms
  // apart now stay silent, and the alt pair fires its new action.
  run("100 +ctrl -ctrl 100 +ctrl -ctrl 100 +alt -alt 100 +alt -alt !profile:9", "replaced");
}

// Installs no double-tap actions, so what fires in these scripts can come only from a bound
// combination.
class Combinations : public HotkeyScript {
 protected:
  void SetUp() override { connect(); }
};

TEST_F(Combinations, FireOnceWhenTheyBecomeHeld) {
  struct BoundCase {
    std::string name;
    std::map<std::string, std::string> bindings;
    std::string script;
  };
  // A match needs its key and its modifiers held at once, in any order of pressing, and fires when
  // that becomes true. Silence of 1001 ms forgets the held keys but 1000 ms does not: after "+ctrl
  // 1001 +v" Ctrl is forgotten, and pressing it again 1000 ms later completes ctrl+V.
  const BoundCase cases[] = {
      {"extra modifiers held do not prevent a match", {{"ctrl+alt+V", "dual"}}, "+ctrl +alt +shift +v !dual"},
      {"a modifier it asks for must be held", {{"ctrl+alt+V", "dual"}}, "+ctrl +v -v +alt -ctrl +v"},
      {"key repeat fires once; released and pressed again fires again",
       {{"ctrl+alt+V", "dual"}},
       "+ctrl +alt +v !dual +v +v click -v +v !dual"},
      {"a modifier released and pressed again fires again",
       {{"ctrl+alt+V", "dual"}},
       "+ctrl +alt +v !dual -ctrl +rctrl !dual"},
      {"every match fires", {{"ctrl+V", "one"}, {"ctrl+shift+V", "two"}}, "+ctrl +shift +v !one,two"},
      {"the Windows key and a digit", {{"cmd+1", "voice"}}, "+rmeta +1 !voice"},
      {"a function key alone", {{"F5", "text"}}, "+f5 !text -f5 +ctrl +f5 !text"},
      {"more than 1 s of silence forgets the keys held",
       {{"ctrl+V", "voice"}},
       "+ctrl 1001 +v 1000 +ctrl !voice -v -ctrl 1000 +ctrl +v !voice"},
      {"the silence also ends a hold", {{"ctrl+V", "voice"}}, "+ctrl +v !voice 1001 +ctrl +v !voice"},
  };
  for (const auto& c : cases) {
    {
      // This block ends before bind() is called, because bind() takes the same lock.
      auto table = state_.table.lock();
      table.value()->bindings.clear();
      // The active set lives in the shared table and not in the hook state, so the new
      // HookThreadState below does not reset it. Cases that end with keys still down would
      // otherwise leave entries for the next one.
      table.value()->active.clear();
    }
    for (const auto& [combination, action] : c.bindings) bind(combination, action);
    hook_ = HookThreadState(clock_.now());
    clock_.advance(std::chrono::seconds(5));
    run(c.script, c.name);
  }
}

TEST_F(Combinations, FireThroughTheCallbackWithALogLine) {
  testing::LogCapture log;
  bind(" Ctrl + Alt + v ", "trigger_voice_transcription");
  run("+ctrl +alt +v !trigger_voice_transcription", "bound");
  EXPECT_TRUE(emitted().empty());
  // The log shows the combination as it was registered, with its outer blanks, hence the double
  // spaces around it.
  EXPECT_TRUE(log.contains("Hotkey triggered:  Ctrl + Alt + v  -> trigger_voice_transcription"));
}

TEST(HotkeyEvents, NothingFiresBeforeTheApplicationHandleIsSet) {
  HotkeyState state;
  FakeClock clock;
  HookThreadState hook(clock.now());
  std::vector<std::string> called;
  ASSERT_TRUE(parse_hotkey_combo(state, "ctrl+V", "voice").ok());
  ASSERT_TRUE(set_double_tap_actions(state, {{"ctrl", "profile:1"}}).ok());
  // The callback is installed but the application handle is not, so this shows that the handle
  // alone holds the actions back.
  state.table.lock().value()->callback = [&](const std::string& action) { called.push_back(action); };
  const auto event = [&](Kind kind, Key key) {
    handle_hotkey_event(state, hook, clock, {kind, key, 0, false});
  };

  event(Kind::KeyPress, Key::ControlLeft);
  event(Kind::KeyRelease, Key::ControlLeft);
  event(Kind::KeyPress, Key::ControlLeft);
  // Ctrl is down again, so this press completes ctrl+V and would fire if the handle were set.
  event(Kind::KeyPress, Key::V);
  event(Kind::KeyRelease, Key::ControlLeft);
  EXPECT_TRUE(called.empty());

  // Once set, the combination still held fires at the next event.
  state.table.lock().value()->app = std::make_shared<testing::RecordingEvents>();
  // V was never released, so pressing Ctrl again is enough to complete the combination.
  event(Kind::KeyPress, Key::ControlLeft);
  EXPECT_EQ(called, std::vector<std::string>{"voice"});
}

TEST_F(Combinations, ABindingRemovedMeanwhileDoesNotFire) {
  bind("ctrl+V", "voice");
  bind("ctrl+alt+V", "dual");
  run("+ctrl +alt", "held");
  // The lock is held just for this statement, so the handler can take it in the next run. Ctrl and
  // Alt stay down between the two runs, and V then matches ctrl+V alone.
  state_.table.lock().value()->bindings.erase("ctrl+alt+V");
  run("+v !voice", "after removal");
}

TEST_F(Combinations, APoisonedTableDropsEveryEvent) {
  // Binding has to come before the poisoning, since it needs the same lock and would fail
  // afterwards.
  bind("ctrl+V", "voice");
  try {
    auto table = state_.table.lock();
    throw std::runtime_error("a command failed while holding the table");
  } catch (const std::runtime_error&) {
  }
  // With the lock poisoned the handler passes over the events without throwing, so ctrl+V is held
  // but its action does not reach the callback.
  run("+ctrl +v", "poisoned");
  EXPECT_TRUE(called().empty());
}

}  // namespace
}  // namespace vellorand::win_hotkeys
