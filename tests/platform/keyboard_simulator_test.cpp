/*
 * Drives a KeyboardSimulator against a simulated desktop and checks the inputs that end up in the
 * desktop's key log. Scripted failures are set on the desktop beforehand, and the simulator is
 * created from it. Two tests hold the simulator in an inner scope, because what its destruction
 * sends, or does not send, is part of the expected log.
 */
#include "platform/keyboard_simulator.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"

namespace vellorand::platform {
namespace {

std::vector<KeyInput> inputs(sim::SimDesktop& desktop) {
  std::vector<KeyInput> out;
  for (const auto& entry : desktop.key_log()) out.push_back(entry.input);
  return out;
}

KeyInput key(uint16_t code, bool up, bool extended = false) {
  return KeyInput{KeyInput::Kind::ScanCode, code, up, extended};
}

TEST(KeyboardSimulator, SendsScanCodesAndMarksExtendedKeys) {
  sim::SimDesktop desktop;
  {
    auto keys = KeyboardSimulator::create(desktop);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys.value()->press(scan::kShift));
    ASSERT_TRUE(keys.value()->click(scan::kInsert));
    ASSERT_TRUE(keys.value()->release(scan::kShift));
  }
  // Shift was released before the scope ended, so destruction must add no fifth entry.
  EXPECT_EQ(inputs(desktop), (std::vector<KeyInput>{key(0x2A, false), key(0x52, false, true),
                                                    key(0x52, true, true), key(0x2A, true)}));
}

TEST(KeyboardSimulator, ReleasesHeldKeysWhenDroppedAfterAFailure) {
  sim::SimDesktop desktop;
  desktop.limit_input(1);  // the Ctrl press goes through, everything after is refused
  {
    auto keys = KeyboardSimulator::create(desktop);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys.value()->press(scan::kControl));
    auto clicked = keys.value()->click(scan::kV);
    ASSERT_FALSE(clicked);
    EXPECT_EQ(clicked.error().message, kInputBlockedText);
    desktop.limit_input(100);  // the system accepts input again by the time the simulator goes
  }
  const auto sent = inputs(desktop);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), key(0x1D, true));  // Ctrl let go on drop; V was never held
  EXPECT_TRUE(desktop.keys_down().empty());
}

TEST(KeyboardSimulator, CreationFailsWhenTheInjectorCannotOpen) {
  sim::SimDesktop desktop;
  // Must come before create, which is the call that reports the failed open.
  desktop.fail_input_open(kErrorAccessDenied);
  auto keys = KeyboardSimulator::create(desktop);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message, "Access is denied.");
}

TEST(KeyboardSimulator, TypesUnicodeUnitsAsKeyStrokes) {
  sim::SimDesktop desktop;
  auto window = desktop.create_window(sim::WindowSpec{});
  auto edit = desktop.add_control(window, sim::ControlSpec{});
  desktop.focus_window(window);
  auto keys = KeyboardSimulator::create(desktop);
  ASSERT_TRUE(keys);
  // é is one UTF-16 unit, while the four bytes F0 9F 98 80 become a surrogate pair that the
  // control must join again.
  ASSERT_TRUE(keys.value()->type_text("é\xF0\x9F\x98\x80"));
  EXPECT_EQ(desktop.text_of(edit), "é\xF0\x9F\x98\x80");
  EXPECT_EQ(desktop.key_log().size(), 6u);  // three UTF-16 units, each down and up
}

}  // namespace
}  // namespace vellorand::platform
