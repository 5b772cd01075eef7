#include "base/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vellorand::utf8 {
namespace {

TEST(Utf8Lossy, ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(lossy("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(lossy("a\xFF"
                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy(std::string("nul\0in", 6)), std::string("nul\0in", 6));
}

// A path the page sends arrives as UTF-8; on Windows a path built from a plain string would read it in
// the ANSI code page (this test also runs there, in test_platform_win32).
TEST(Utf8Path, KeepsEveryCharacterOfTheText) {
  const std::filesystem::path path = to_path("dossier \xC3\xA9t\xC3\xA9/\xE2\x82\xAC \xF0\x9F\x8E\xA4.ogg");
  EXPECT_EQ(path.filename().u8string(), u8"\u20ac \U0001F3A4.ogg");
  EXPECT_EQ(path.parent_path().filename().u8string(), u8"dossier \u00e9t\u00e9");
  EXPECT_EQ(path.extension().u8string(), u8".ogg");
  EXPECT_EQ(to_path("").u8string(), u8"");
}

}  // namespace
}  // namespace vellorand::utf8
