// Where an edit control's reported selection falls in the text WM_GETTEXT gives: the control's own way of
// counting positions, the characters a selection covers, and the cut of the text around it. Pure and
// platform-neutral, so the Windows tests run the very cut the program makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellorand::context_capture {

// A selection range as an edit control reports it (EM_EXGETSEL's CHARRANGE or EM_GETSEL's two DWORDs).
struct SelectionRange {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const SelectionRange&) const = default;
};

// How an edit control counts the positions it reports, over the text WM_GETTEXT gives: UTF-16 units (EDIT,
// and RichEdit 1.0, which stores a paragraph end as CR LF), or UTF-16 units with a CR LF pair as one
// position (RichEdit 2.0 and later keep a paragraph end as one CR and hand it out as CR LF). A character
// outside the BMP is two positions in both.
enum class PositionCounting { Utf16Units, Utf16UnitsCrLfOnce };
PositionCounting position_counting(std::string_view class_name);

// A selection as indexes into the text's characters (Unicode scalar values).
struct CharRange {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const CharRange&) const = default;
};

// The characters a reported selection covers: each position is walked in the control's counting and
// clamped to the text (a negative one to 0, one past the end to the end). A position inside a surrogate
// pair takes in the whole character: the start moves before it, the end after it, and a caret (start = end)
// stays a caret before it. The end is never before the start.
CharRange selection_chars(std::span<const char32_t> chars, SelectionRange reported,
                          PositionCounting counting);

inline constexpr size_t kBeforeChars = 24000;
inline constexpr size_t kAfterChars = 8000;

// The text around a reported selection: up to kBeforeChars characters before it and kAfterChars after it.
// The offsets count characters: window_start and window_end from the start of the whole text, caret_start
// and caret_end from window_start.
struct NativeCut {
  std::string before, selected, after;
  size_t caret_start = 0, caret_end = 0, window_start = 0, window_end = 0;
  bool operator==(const NativeCut&) const = default;
};
NativeCut cut_native_selection(std::string_view text, SelectionRange reported, PositionCounting counting);

// UTF-8 text as scalar values and back (an invalid sequence becomes U+FFFD).
std::u32string to_chars(std::string_view text);
std::string from_chars(std::u32string_view chars);

}  // namespace vellorand::context_capture
