// A hotkey state of its own, a hand-moved clock and the hook thread's state, driven by small scripts
// of input events: "+ctrl" presses, "-ctrl" releases, "click" is a mouse button press and release,
// a number moves the clock by that many milliseconds, and "!a,b" expects exactly the actions a and b
// to have fired since the previous expectation (in any order; "!" alone: none).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "support/recording_events.h"
#include "win_hotkeys/hotkey_combo.h"
#include "win_hotkeys/hotkey_listener.h"

namespace vellorand::win_hotkeys {

inline platform::Key key_named(const std::string& name) {
  using platform::Key;
  static const std::map<std::string, Key> keys = {{"ctrl", Key::ControlLeft},
                                                  {"rctrl", Key::ControlRight},
                                                  {"alt", Key::Alt},
                                                  {"altgr", Key::AltGr},
                                                  {"shift", Key::ShiftLeft},
                                                  {"rshift", Key::ShiftRight},
                                                  {"meta", Key::MetaLeft},
                                                  {"rmeta", Key::MetaRight},
                                                  {"a", Key::A},
                                                  {"b", Key::B},
                                                  {"c", Key::C},
                                                  {"v", Key::V},
                                                  {"1", Key::Num1},
                                                  {"f5", Key::F5},
                                                  {"other", Key::Other}};
  const auto found = keys.find(name);
  if (found == keys.end()) throw std::invalid_argument("no key named " + name);
  return found->second;
}

class HotkeyScript : public ::testing::Test {
 protected:
  HotkeyScript() : hook_(clock_.now()) {}

  // The application handle (recording every emit) and the action callback, as set-up installs them.
  void connect() {
    auto table = state_.table.lock();
    ASSERT_TRUE(table.ok());
    table.value()->app = events_;
    table.value()->callback = [this](const std::string& action) {
      std::lock_guard lock(mutex_);
      called_.push_back(action);
    };
  }

  void bind(const std::string& combination, const std::string& action) {
    ASSERT_TRUE(parse_hotkey_combo(state_, combination, action).ok()) << combination;
  }

  void event(platform::InputEvent::Kind kind, platform::Key key = platform::Key::Other) {
    handle_hotkey_event(state_, hook_, clock_, platform::InputEvent{kind, key, 0, false});
  }

  // Runs the script; `label` names the case in failure messages.
  void run(const std::string& script, const std::string& label) {
    using Kind = platform::InputEvent::Kind;
    std::istringstream steps(script);
    std::string step;
    std::size_t checked = called().size();
    while (steps >> step) {
      if (step[0] == '+') {
        event(Kind::KeyPress, key_named(step.substr(1)));
      } else if (step[0] == '-') {
        event(Kind::KeyRelease, key_named(step.substr(1)));
      } else if (step == "click") {
        event(Kind::ButtonPress);
        event(Kind::ButtonRelease);
      } else if (step == "move") {
        event(Kind::MouseMove);
      } else if (step[0] == '!') {
        expect_fired(step.substr(1), checked, label + " at " + step);
        checked = called().size();
      } else {
        clock_.advance(std::chrono::milliseconds(std::stoi(step)));
      }
    }
    expect_fired("", checked, label + " at the end");
  }

  std::vector<std::string> called() {
    std::lock_guard lock(mutex_);
    return called_;
  }
  std::vector<testing::RecordingEvents::Emitted> emitted() const { return events_->emitted(); }

  HotkeyState state_;
  FakeClock clock_;
  HookThreadState hook_;

 private:
  void expect_fired(const std::string& list, std::size_t since, const std::string& where) {
    std::vector<std::string> expected;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) expected.push_back(name);
    auto all = called();
    std::vector<std::string> fired(all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())),
                                   all.end());
    std::sort(expected.begin(), expected.end());
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, expected) << where;
  }

  std::mutex mutex_;
  std::vector<std::string> called_;
  const std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
};

}  // namespace vellorand::win_hotkeys
