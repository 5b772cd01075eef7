// The native selection of context capture on another program's EDIT and RichEdit controls: the text and
// the selection read across processes as the snapshot reads them, cut where the user selected. The
// selection is made with keys, as a user makes it, so the test does not depend on how a control counts.
#include <windows.h>
// after windows.h, which it builds on
#include <gtest/gtest.h>

#include <sstream>

#include "context_capture/edit_selection.h"
#include "platform/keyboard_simulator.h"
#include "platform/win32/desktop.h"
#include "platform/win32/wide.h"
#include "target_process.h"
#include "test_windows.h"

namespace vellorand::context_capture {
namespace {

using platform::win32::from_hwnd;
using platform::win32::testing::TestWindows;
namespace scan = platform::scan;

constexpr auto kTimeout = std::chrono::milliseconds(1500);
// Without the 0x80 mark, 0x4F and 0x4B are the keypad's 1 and 4, which type digits while Num Lock
// is on.
constexpr uint16_t kEnd = 0x4F | 0x80;   // extended
constexpr uint16_t kLeft = 0x4B | 0x80;  // extended

// Each case sets the text, places the selection with keys, then reads length, text and selection
// by message and cuts the text with the counting rule of the control's class.
TEST(Win32EditSelection, AnotherProgramsSelectionIsCutWhereTheUserMadeIt) {
  std::string failure;
  const auto target = platform::win32::testing::TargetWindows::start(failure);
  ASSERT_NE(target, nullptr) << failure;
  platform::win32::Win32WindowMessages messages;
  platform::win32::Win32WindowSystem windows;
  platform::win32::Win32KeyboardInput input;
  const std::string emoji = "\U0001F600";
  struct Case {
    const char* name;
    HWND control;
    std::wstring text;
    int lefts;        // Left presses from the end of the text
    int shift_lefts;  // then Left presses with Shift held
    std::string before, selected, after;
  };
  // In "both before and after" the text is 11 UTF-16 units. From the end, the first Left passes c
  // and the second the whole line break; two more with Shift select b, then a. The selection is
  // then 6 to 8 in UTF-16 units, but 5 to 7 where a line break counts as one position. The
  // expected strings are the same for either count.
  const Case cases[] = {
      {"EDIT, a line break before", target->edit, L"ab\r\ncd", 0, 2, "ab\r\n", "cd", ""},
      {"EDIT, an emoji before", target->edit, L"\U0001F600ab", 0, 2, emoji, "ab", ""},
      {"EDIT, selected after a line break", target->edit, L"a\r\nb", 0, 1, "a\r\n", "b", ""},
      {"EDIT, a caret after a line break", target->edit, L"a\r\nb", 1, 0, "a\r\n", "", "b"},
      {"EDIT, both before and after", target->edit, L"\U0001F600\r\n\U0001F600ab\r\nc", 2, 2,
       emoji + "\r\n" + emoji, "ab", "\r\nc"},
      {"RichEdit, a line break before", target->rich, L"ab\r\ncd", 0, 2, "ab\r\n", "cd", ""},
      {"RichEdit, an emoji before", target->rich, L"\U0001F600ab", 0, 2, emoji, "ab", ""},
      {"RichEdit, a caret after a line break", target->rich, L"a\r\nb", 1, 0, "a\r\n", "", "b"},
      {"RichEdit, both before and after", target->rich, L"\U0001F600\r\n\U0001F600ab\r\nc", 2, 2,
       emoji + "\r\n" + emoji, "ab", "\r\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetWindowTextW(c.control, c.text.c_str()));
    ASSERT_TRUE(target->focus(c.control));
    {
      auto simulator = platform::KeyboardSimulator::create(input);
      ASSERT_TRUE(simulator.ok());
      auto& keys = *simulator.value();
      // Control makes End go to the end of the whole text; End alone would stop at the end of the
      // caret's line.
      ASSERT_TRUE(keys.press(scan::kControl).ok());
      ASSERT_TRUE(keys.click(kEnd).ok());
      ASSERT_TRUE(keys.release(scan::kControl).ok());
      for (int i = 0; i < c.lefts; ++i) ASSERT_TRUE(keys.click(kLeft).ok());
      // With shift_lefts at 0, Shift goes down and up with no key between, which leaves a bare
      // caret.
      ASSERT_TRUE(keys.press(scan::kShift).ok());
      for (int i = 0; i < c.shift_lefts; ++i) ASSERT_TRUE(keys.click(kLeft).ok());
      ASSERT_TRUE(keys.release(scan::kShift).ok());
    }
    const platform::WindowHandle handle = from_hwnd(c.control);
    const PositionCounting counting = position_counting(windows.class_name(handle));
    NativeCut cut;
    std::ostringstream seen;
    // The other program handles the typed keys in its own time, so an early read may still see the
    // old caret. Reads repeat until the cut matches, and a message that was not sent just counts
    // as not yet. The last cut and the last reported positions outlive the loop for the failure
    // output.
    const bool cut_right = TestWindows::pump_until([&] {
      const auto length = messages.get_text_length(handle, kTimeout);
      // The extra unit is room for the terminating NUL.
      const auto text = messages.get_text(handle, static_cast<size_t>(length.result) + 1, kTimeout);
      const auto selection = messages.get_sel(handle, kTimeout);
      if (!length.sent || !text.sent || !selection.sent) return false;
      cut = cut_native_selection(text.text, {selection.start, selection.end}, counting);
      seen.str("");
      seen << "reported (" << selection.start << ", " << selection.end << ") in " << length.result
           << " units";
      return cut.selected == c.selected && cut.before == c.before;
    });
    EXPECT_TRUE(cut_right) << seen.str();
    EXPECT_EQ(cut.before, c.before);
    EXPECT_EQ(cut.selected, c.selected);
    EXPECT_EQ(cut.after, c.after);
    // Two comparisons are compared here: the caret range must be non-empty exactly when Shift+Left
    // was pressed. With shift_lefts at 0, caret_start must not lie before caret_end.
    EXPECT_EQ(cut.caret_start<cut.caret_end, c.shift_lefts> 0) << "the insertion kind";
  }
}

}  // namespace
}  // namespace vellorand::context_capture
