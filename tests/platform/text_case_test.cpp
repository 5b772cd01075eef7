// The text functions that stand in for ICU, as one table run on Linux (ICU's root locale) and, cross-built,
// under Wine (LCMapStringEx). Where the two systems give different results the case carries both, and says
// why. The German capital sharp s, the Turkish dotted and dotless i and the final sigma are also the cases
// where LCMapStringEx without LCMAP_LINGUISTIC_CASING (its file-system table) maps nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/env.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"

namespace vellorand::platform {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct CaseMapping {
  const char* name;
  std::string input;
  std::string icu;      // Linux: ICU, root locale
  std::string windows;  // LCMapStringEx, invariant locale; empty: the same as ICU
  const char* why = "";
};

void check(const std::vector<CaseMapping>& cases, std::string (*map)(std::string_view)) {
  for (const CaseMapping& c : cases) {
    const std::string& expected = kWindows && !c.windows.empty() ? c.windows : c.icu;
    EXPECT_EQ(map(c.input), expected) << c.name << (*c.why ? " (" : "") << c.why << (*c.why ? ")" : "");
  }
}

TEST(TextCase, LowerCasesTheSameWhateverTheUsersLanguage) {
  check(
      {
          {"ASCII", "WINWORD.EXE", "winword.exe", ""},
          {"Latin-1 and beyond", "\u00c9DITEUR \u0178", "\u00e9diteur \u00ff", ""},
          {"German capital sharp s", "STRA\u1e9eE", "stra\u00dfe", ""},
          {"Turkish dotted capital I", "\u0130stanbul", "i\u0307stanbul", "istanbul",
           "ICU expands to i + combining dot above (SpecialCasing); Windows maps one unit to one, "
           "U+0130 to plain i"},
          {"Turkish dotless i and plain I", "I\u0131", "i\u0131", ""},
          {"Greek final sigma", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2",
           "\u03bf\u03b4\u03bf\u03c3",
           "ICU applies the final-sigma context; LCMapStringEx looks at one character at a time"},
          {"Cyrillic", "\u041c\u041e\u0421\u041a\u0412\u0410 \u0401\u0416",
           "\u043c\u043e\u0441\u043a\u0432\u0430 \u0451\u0436", ""},
          {"full-width Latin", "\uff21\uff22\uff23", "\uff41\uff42\uff43", ""},
          {"CJK and kana untouched", "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8",
           "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", ""},
          {"ill-formed bytes copied through", "AB\xff C\xe2\x82", "ab\xff c\xe2\x82", ""},
          {"empty", "", "", ""},
      },
      unicode_lower);
}

TEST(TextCase, UpperCasesTheSameWhateverTheUsersLanguage) {
  check(
      {
          {"ASCII", "winword.exe", "WINWORD.EXE", ""},
          {"German sharp s", "stra\u00dfe", "STRASSE", "STRA\u00dfE",
           "ICU expands to SS (SpecialCasing); Windows keeps the one character, which has no simple "
           "upper case"},
          {"Turkish dotless i and plain i", "\u0131i", "II", ""},
          {"Greek sigmas", "\u03c3\u03c2", "\u03a3\u03a3", ""},
          {"Cyrillic", "\u0451\u0436", "\u0401\u0416", ""},
          {"CJK untouched", "\u65e5\u672c", "\u65e5\u672c", ""},
          {"ill-formed bytes copied through",
           "a\xc0\xaf"
           "b",
           "A\xc0\xaf"
           "B",
           ""},
      },
      unicode_upper);
}

// Unicode's White_Space property, the set ICU's u_isUWhiteSpace answers for; U+FEFF and U+200B look blank
// but are not in it.
TEST(TextCase, WhiteSpaceIsUnicodesSet) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t length;  // 0: not white space
  };
  const Case cases[] = {
      {"space", " ", 1},
      {"tab", "\t", 1},
      {"line feed", "\n", 1},
      {"carriage return", "\r", 1},
      {"next line U+0085", "\u0085", 2},
      {"no-break space U+00A0", "\u00a0", 2},
      {"ogham space mark U+1680", "\u1680", 3},
      {"em space U+2003", "\u2003", 3},
      {"line separator U+2028", "\u2028", 3},
      {"narrow no-break space U+202F", "\u202f", 3},
      {"medium mathematical space U+205F", "\u205f", 3},
      {"ideographic space U+3000", "\u3000", 3},
      {"byte order mark U+FEFF", "\ufeff", 0},
      {"zero-width space U+200B", "\u200b", 0},
      {"Mongolian vowel separator U+180E", "\u180e", 0},
      {"letter", "a", 0},
      {"ill-formed byte", "\xa0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(env::unicode_space_length(c.text, 0), c.length) << c.name;
}

// Each ill-formed sequence counts once, as far as its maximal subpart reaches.
TEST(TextCase, Utf8StepsOverMaximalSubparts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> lengths;
    std::vector<bool> valid;
  };
  const Case cases[] = {
      {"ASCII, two, three and four bytes", "a\u00e9\u20ac\U0001f600", {1, 2, 3, 4}, {true, true, true, true}},
      {"cut-short three-byte sequence",
       "\xe2\x82"
       "a",
       {2, 1},
       {false, true}},
      {"stray continuation bytes", "\x80\xbf", {1, 1}, {false, false}},
      {"overlong two-byte form", "\xc0\xaf", {1, 1}, {false, false}},
      {"overlong three-byte form", "\xe0\x80\xaf", {1, 1, 1}, {false, false, false}},
      {"surrogate", "\xed\xa0\x80", {1, 1, 1}, {false, false, false}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {1, 1, 1, 1}, {false, false, false, false}},
      {"four-byte lead cut short", "\xf0\x9f\x98", {3}, {false}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> lengths;
    std::vector<bool> valid;
    for (std::size_t at = 0; at < c.text.size();) {
      const utf8::Step step = utf8::step(c.text, at);
      lengths.push_back(step.length);
      valid.push_back(step.scalar.has_value());
      at += step.length;
    }
    EXPECT_EQ(lengths, c.lengths) << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
    EXPECT_EQ(utf8::count(c.text), c.lengths.size()) << c.name;
  }
  EXPECT_EQ(utf8::prefix("\u00e9t\u00e9", 2), "\u00e9t");
  EXPECT_EQ(utf8::lossy("a\xe2\x82"
                        "b"),
            "a\ufffd"
            "b");
}

}  // namespace
}  // namespace vellorand::platform
