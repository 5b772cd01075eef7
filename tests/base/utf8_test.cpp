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
  const auto bytes = [](const std::u8string& text) { return std::string(text.begin(), text.end()); };
  const std::filesystem::path path = to_path("dossier \xC3\xA9t\xC3\xA9/\xE2\x82\xAC \xF0\x9F\x8E\xA4.ogg");
  EXPECT_EQ(bytes(path.filename().u8string()), "\xE2\x82\xAC \xF0\x9F\x8E\xA4.ogg");
  EXPECT_EQ(bytes(path.parent_path().filename().u8string()), "dossier \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(bytes(path.extension().u8string()), ".ogg");
  EXPECT_TRUE(to_path("").empty());
  // And back: what the history stores and the page is told is the same UTF-8 text.
  EXPECT_EQ(from_path(path.filename()), "\xE2\x82\xAC \xF0\x9F\x8E\xA4.ogg");
  EXPECT_EQ(from_path(to_path("C:/Dict\xC3\xA9"
                              "e/a b.wav")),
            "C:/Dict\xC3\xA9"
            "e/a b.wav");
}

}  // namespace
}  // namespace vellorand::utf8
