/*
 * Maps the selection positions an edit control reports to character indexes and cuts the
 * surrounding text there. The UTF-8 text is decoded once to scalar values, both ends are found by
 * walking those values in the control's counting, and the three pieces are encoded back to UTF-8.
 * No state is kept, but the counting passed in must fit the control that reported the range.
 */
#include "context_capture/edit_selection.h"

#include <algorithm>

#include "base/env.h"
#include "base/utf8.h"

namespace vellorand::context_capture {
namespace {

// The character index of a position, rounded down or up when it falls inside a character of two positions.
size_t char_index(std::span<const char32_t> chars, uint64_t position, PositionCounting counting,
                  bool round_up) {
  size_t index = 0;
  // Invariant: walked is the control's position of chars[index] and never exceeds the wanted
  // position. For "a\r\nb" and position 2, counting the pair once gives index 3 (the b), plain
  // UTF-16 counting index 2 (the LF).
  uint64_t walked = 0;
  while (index < chars.size()) {
    const bool crlf = counting == PositionCounting::Utf16UnitsCrLfOnce && chars[index] == U'\r' &&
                      index + 1 < chars.size() && chars[index + 1] == U'\n';
    const uint64_t width = !crlf && chars[index] > 0xFFFF ? 2 : 1;
    // An emoji at index 0 covers positions 0 and 1, so position 1 gives index 0 rounded down and 1
    // rounded up.
    if (walked + width > position) return walked < position && round_up ? index + 1 : index;
    walked += width;
    index += crlf ? 2 : 1;
  }
  return index;
}

}  // namespace

PositionCounting position_counting(std::string_view class_name) {
  const std::string name = env::ascii_lower(env::trim_unicode(class_name));
  // "RichEdit20W" counts a CR LF once; the bare "RICHEDIT" and every other class count plain
  // units.
  return name.starts_with("richedit") && name != "richedit" ? PositionCounting::Utf16UnitsCrLfOnce
                                                            : PositionCounting::Utf16Units;
}

CharRange selection_chars(std::span<const char32_t> chars, SelectionRange reported,
                          PositionCounting counting) {
  const auto position = [](int64_t value) { return static_cast<uint64_t>(std::max<int64_t>(value, 0)); };
  const uint64_t start_position = position(reported.start);
  // A reversed range collapses to a caret at its start: 5 to 2 becomes 5 to 5.
  const uint64_t end_position = std::max(start_position, position(reported.end));
  const size_t start = char_index(chars, start_position, counting, false);
  // A caret reuses start, since rounding its end up inside a surrogate pair would select that
  // character.
  const size_t end = end_position == start_position ? start : char_index(chars, end_position, counting, true);
  return CharRange{start, end};
}

NativeCut cut_native_selection(std::string_view text, SelectionRange reported, PositionCounting counting) {
  const std::u32string chars = to_chars(text);
  const auto [start, end] = selection_chars(chars, reported, counting);
  NativeCut cut;
  cut.window_start = start >= kBeforeChars ? start - kBeforeChars : 0;
  cut.window_end = std::min(end + kAfterChars, chars.size());
  const std::u32string_view view(chars);
  cut.before = from_chars(view.substr(cut.window_start, start - cut.window_start));
  cut.selected = from_chars(view.substr(start, end - start));
  cut.after = from_chars(view.substr(end, cut.window_end - end));
  cut.caret_start = start - cut.window_start;
  cut.caret_end = end - cut.window_start;
  return cut;
}

std::u32string to_chars(std::string_view text) {
  std::u32string chars;
  chars.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const utf8::Step step = utf8::step(text, at);
    chars.push_back(step.scalar.value_or(U'\uFFFD'));
    at += step.length;
  }
  return chars;
}

std::string from_chars(std::u32string_view chars) {
  std::string text;
  text.reserve(chars.size());
  for (char32_t c : chars) utf8::append(text, c);
  return text;
}

}  // namespace vellorand::context_capture
