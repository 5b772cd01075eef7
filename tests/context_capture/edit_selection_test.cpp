// Where an edit control's reported selection falls in its text.
#include "context_capture/edit_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellorand::context_capture {
namespace {

TEST(EditSelection, ReportedPositionsInTheControlsOwnCounting) {
  using enum PositionCounting;
  const std::vector<std::pair<std::string, PositionCounting>> classes = {
      {"Edit", Utf16Units},
      {" RichEdit50W ", Utf16UnitsCrLfOnce},
      {"RichEdit20A", Utf16UnitsCrLfOnce},
      {"RICHEDIT", Utf16Units}};  // RichEdit 1.0 stores the CR LF pair
  for (const auto& [name, counting] : classes) EXPECT_EQ(position_counting(name), counting) << name;

  struct Case {
    std::u32string text;
    PositionCounting counting;
    SelectionRange reported;
    CharRange expected;
  };
  const std::vector<Case> cases = {
      {U"ab\r\ncd", Utf16Units, {4, 6}, {4, 6}},
      {U"ab\r\ncd", Utf16UnitsCrLfOnce, {3, 5}, {4, 6}},
      {U"a\r\nb", Utf16UnitsCrLfOnce, {1, 2}, {1, 3}},  // the pair is one position
      {U"a\r\nb", Utf16Units, {2, 3}, {2, 3}},          // EDIT can report a place inside the pair
      {U"a\rb", Utf16UnitsCrLfOnce, {2, 3}, {2, 3}},    // a lone CR is a position of its own
      {U"\U0001F600ab", Utf16Units, {2, 4}, {1, 3}},
      {U"\U0001F600ab", Utf16UnitsCrLfOnce, {2, 3}, {1, 2}},
      // Inside a surrogate pair: the selection takes the whole character, a caret stays before it.
      {U"\U0001F600ab", Utf16Units, {1, 3}, {0, 2}},
      {U"\U0001F600ab", Utf16Units, {0, 1}, {0, 1}},
      {U"\U0001F600ab", Utf16Units, {1, 1}, {0, 0}},
      // Clamped to the text; the end never before the start.
      {U"\U0001F600ab", Utf16Units, {-5, 2}, {0, 1}},
      {U"\U0001F600ab", Utf16Units, {3, 99}, {2, 3}},
      {U"\U0001F600ab", Utf16Units, {4, 2}, {3, 3}},
      {U"", Utf16Units, {1, 2}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selection_chars(c.text, c.reported, c.counting), c.expected)
        << from_chars(c.text) << " (" << c.reported.start << ", " << c.reported.end << ")";
  }
}

TEST(EditSelection, TheCutKeepsItsWindowInCharacters) {
  // 30,000 characters, every tenth one outside the BMP: the window counts characters, not units.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "012345678\U0001F600";
  const int64_t caret = 33000;  // UTF-16 units: 3,000 blocks of 11
  const NativeCut cut = cut_native_selection(text, {caret, caret}, PositionCounting::Utf16Units);
  EXPECT_EQ(cut.window_start, 30000u - kBeforeChars);
  EXPECT_EQ(cut.window_end, 30000u);
  EXPECT_EQ(cut.caret_start, kBeforeChars);
  EXPECT_EQ(cut.caret_end, kBeforeChars);
  EXPECT_EQ(to_chars(cut.before).size(), kBeforeChars);
  EXPECT_TRUE(cut.before.ends_with("8\U0001F600"));
  EXPECT_EQ(cut.selected, "");
  EXPECT_EQ(cut.after, "");

  const NativeCut start = cut_native_selection(text, {0, 22}, PositionCounting::Utf16Units);
  EXPECT_EQ(start.selected, "012345678\U0001F600012345678\U0001F600");
  EXPECT_EQ(start.window_end, 20u + kAfterChars);
  EXPECT_EQ(to_chars(start.after).size(), kAfterChars);
}

}  // namespace
}  // namespace vellorand::context_capture
