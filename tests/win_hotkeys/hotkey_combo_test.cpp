// Combination texts to bindings, and their registration in the hotkey state.
#include "win_hotkeys/hotkey_combo.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vellorand::win_hotkeys {
namespace {

using platform::Key;

// The action "act" is also what the parsing test passes in, so comparing whole bindings leaves the
// key and the four modifier flags as what can differ.
HotkeyBinding binding(Key key, bool ctrl, bool alt, bool shift, bool meta) {
  return HotkeyBinding{"act", key, ctrl, alt, shift, meta};
}

TEST(HotkeyCombo, ParsesModifiersAndOneKey) {
  struct Case {
    std::string text;
    HotkeyBinding expected;
  };
  // Letter case and blanks around a piece do not matter, and empty pieces between plus signs are
  // skipped: "ctrl++f01" splits into ctrl, nothing and f01, which is read as F1. With two keys the
  // last one wins, so "ctrl+A+B" binds B.
  const Case cases[] = {
      {" Ctrl + Alt + v ", binding(Key::V, true, true, false, false)},
      {"Control+Shift+F5", binding(Key::F5, true, false, true, false)},
      {"cmd+1", binding(Key::Num1, false, false, false, true)},
      {"meta+F12", binding(Key::F12, false, false, false, true)},
      {"WIN+shift+z", binding(Key::Z, false, false, true, true)},
      {"ctrl+A+B", binding(Key::B, true, false, false, false)},
      {"ctrl++f01", binding(Key::F1, true, false, false, false)},
      {"0", binding(Key::Num0, false, false, false, false)},
      {"\u3000ctrl\u00a0+ a", binding(Key::A, true, false, false, false)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_combination(c.text, "act");
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(HotkeyCombo, RejectsWhatNoKeyCanMatch) {
  struct Case {
    std::string text;
    std::string error;
  };
  // F0, F13 and f255 are refused as function keys, while F256 and F-1 are refused as unknown
  // names, which the message quotes in their given case and without outer blanks. A single
  // character is refused without being quoted.
  const Case cases[] = {
      {"", "empty combo"},
      {"+ + +", "empty combo"},
      {"ctrl+alt", "missing key"},
      {"ctrl+\u00e9", "unsupported key"},
      {"ctrl+-", "unsupported key"},
      {"ctrl+F0", "unsupported function key"},
      {"ctrl+F13", "unsupported function key"},
      {"ctrl+f255", "unsupported function key"},
      {"ctrl+Space", "unsupported key: Space"},
      {"ctrl+F256", "unsupported key: F256"},
      {"ctrl+ Enter ", "unsupported key: Enter"},
      {"ctrl+F-1", "unsupported key: F-1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_combination(c.text, "act");
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(HotkeyCombo, RegistersUnderTheTextAsGivenAndKeepsTheLastAction) {
  HotkeyState state;
  ASSERT_TRUE(parse_hotkey_combo(state, " Ctrl + Alt + v ", "trigger_voice_transcription").ok());
  // These are the same keys as in the call above but a different text, so they make a second
  // entry. The next call repeats this text and replaces its action.
  ASSERT_TRUE(parse_hotkey_combo(state, "ctrl+alt+V", "dual_transcription_reconcile").ok());
  ASSERT_TRUE(parse_hotkey_combo(state, "ctrl+alt+V", "llm_post_treatment_default").ok());
  EXPECT_EQ(parse_hotkey_combo(state, "ctrl+alt", "x").error(), "missing key");
  {
    auto table = state.table.lock();
    ASSERT_EQ(table.value()->bindings.size(), 2u);
    EXPECT_EQ(table.value()->bindings.at(" Ctrl + Alt + v ").action, "trigger_voice_transcription");
    EXPECT_EQ(table.value()->bindings.at("ctrl+alt+V").action, "llm_post_treatment_default");
  }

  try {
    // The guard is still held when the exception unwinds this block, which poisons the lock. Later
    // calls then answer "lock" instead of working on a table that may be half changed.
    auto table = state.table.lock();
    throw std::runtime_error("failed while holding the table");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(parse_hotkey_combo(state, "ctrl+B", "x").error(), "lock");
  EXPECT_EQ(parse_hotkey_combo(state, "ctrl+alt", "x").error(), "missing key");  // parsed before locking
  EXPECT_EQ(set_double_tap_actions(state, {}).error(), "lock");
}

}  // namespace
}  // namespace vellorand::win_hotkeys
