// The bundle's file rules: names from user and history text, strict Base64, the name claims of one
// folder, tails of long files, the newest logs and the inventory's relative paths.
#include "bug_report/bundle_files.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.h"

namespace vellorand::bug_report {
namespace {

namespace fs = std::filesystem;
using vellorand::testing::TempDir;

// Path separators and colons are dropped while white space becomes a dash, so "../../etc/passwd"
// shrinks to the single name "etcpasswd". When nothing usable is left the result is nullopt, and
// the naming functions tested below fall back to a numbered name.
TEST(SlugifyFileName, KeepsSafeCharactersOnly) {
  // The literal with U+2003 is split in two because a \x escape takes in every hex digit that
  // follows it, so an adjoining b would become part of \x83.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"My Screen shot.png", "My-Screen-shot.png"},
      {"..\\secret", "secret"},
      {"../../etc/passwd", "etcpasswd"},
      {"\xC3\xA9\xC3\xA8\xC3\xA0", std::nullopt},  // accented letters only
      {"-.-a-.-", "-a-"},
      {"a\xE2\x80\x83"
       "b\tc",
       "a-b-c"},  // Unicode and ASCII white space
      {"C:\\Users\\x\\rec 1.ogg", "CUsersxrec-1.ogg"},
      {"???", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(slugify_file_name(input), expected);
  }
}

// Errors give the offending byte in decimal and its offset from zero: in "QUJD\nRA==" the line
// feed is symbol 10 at offset 4. "QR==" is refused although its padding is right, since R is 17
// (010001) and its low four bits, which no output byte uses, are not zero; Q is 16 (010000) and
// passes.
TEST(DecodeBase64Strict, AcceptsCanonicalTextOnly) {
  const std::pair<const char*, Result<std::string>> cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"+/8=", std::string("\xFB\xFF")},
      {"QQ", Err{"Invalid padding"}},
      {"QUJD\nRA==", Err{"Invalid symbol 10, offset 4."}},
      {"data:image/png;base64,QUJD", Err{"Invalid symbol 58, offset 4."}},
      {"QQ=A", Err{"Invalid symbol 61, offset 2."}},
      {"Q===", Err{"Invalid symbol 61, offset 1."}},
      {"QR==", Err{"Invalid last symbol 82, offset 1."}},
      {"-_8=", Err{"Invalid symbol 45, offset 0."}},  // the URL alphabet is not accepted
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto decoded = decode_base64_strict(input);
    ASSERT_EQ(decoded.ok(), expected.ok()) << (decoded.ok() ? *decoded : decoded.error());
    EXPECT_EQ(decoded.ok() ? *decoded : decoded.error(), expected.ok() ? *expected : expected.error());
  }
}

// An extension that matches the type's without regard to case stays, so "Shot.PNG" is kept, while
// "photo.jpeg" typed image/jpg gains ".jpg" because the two differ as text. The number matters
// just when the slug is empty.
TEST(ScreenshotFileName, ExtensionFromTheTypeAndNameFromTheSlug) {
  struct Case {
    const char* filename;
    const char* mime;
    std::size_t number;
    const char* expected;
  };
  const Case cases[] = {
      {"capture", " IMAGE/PNG ", 1, "capture.png"}, {"???", "image/png", 1, "screenshot-1.png"},
      {"Shot.PNG", "image/png", 2, "Shot.PNG"},     {"photo.jpeg", "image/jpg", 3, "photo.jpeg.jpg"},
      {"photo.jpg", "image/jpeg", 3, "photo.jpg"},  {"a.webp", "image/webp", 4, "a.webp"},
      {"anim", "image/gif", 5, "anim.gif"},         {"doc.pdf", "application/pdf", 6, "doc.pdf.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(screenshot_file_name(c.filename, c.number, screenshot_extension(c.mime)), c.expected);
  }
}

// "é.mp3" has an empty stem slug and becomes "history-4.mp3"; "take 2." ends in a bare dot, which
// counts as having no extension, so it gets ".bin".
TEST(AudioFileName, SlugOfTheStemAndTheExtension) {
  EXPECT_EQ(audio_file_name("/r/recording-1700000000000.ogg", 4), "recording-1700000000000.ogg");
  EXPECT_EQ(audio_file_name("/r/recording-1700000000000", 4), "recording-1700000000000.bin");
  EXPECT_EQ(audio_file_name("/r/\xC3\xA9t\xC3\xA9.mp3", 4), "t.mp3");
  EXPECT_EQ(audio_file_name("/r/\xC3\xA9.mp3", 4), "history-4.mp3");
  EXPECT_EQ(audio_file_name("/r/take 2.", 9), "take-2.bin");
}

// The claims build on one another, so their order matters. "Capture.PNG" gets 3 because 2 went to
// the claim before it, and "capture-2.png" then collides with that generated name. The leading dot
// of ".log" does not start an extension, so the suffix goes at the end.
TEST(FolderNames, ASecondSourceNeverReplacesTheFirst) {
  FolderNames names;
  EXPECT_EQ(names.claim("capture.png"), "capture.png");
  EXPECT_EQ(names.claim("capture.png"), "capture-2.png");
  EXPECT_EQ(names.claim("Capture.PNG"), "Capture-3.PNG");  // one file on a Windows folder
  EXPECT_EQ(names.claim("capture-2.png"), "capture-2-2.png");
  EXPECT_EQ(names.claim("app"), "app");
  EXPECT_EQ(names.claim("app"), "app-2");
  EXPECT_EQ(names.claim(".log"), ".log");
  EXPECT_EQ(names.claim(".log"), ".log-2");
}

TEST(CopyFileTail, KeepsTheLastBytesOfALongFile) {
  TempDir dir;
  std::string big(3 * 1024 * 1024, '\0');
  // Neighbouring bytes differ by 7 or 8 modulo 26, so a tail cut one byte too early or late
  // compares unequal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const struct {
    std::string content;
    std::uint64_t limit;
    std::string expected;
  } cases[] = {
      {big, 1048576, big.substr(big.size() - 1048576)},
      {"exactly", 7, "exactly"},
      {"short", 100, "short"},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    const auto source = dir.write("source.log", c.content);
    const auto target = dir / "copy.log";
    dir.write("copy.log", "an older, longer file that must be replaced whole");
    ASSERT_TRUE(copy_file_tail(source, target, c.limit).ok());
    EXPECT_TRUE(TempDir::read(target) == c.expected) << c.limit;
  }
  const auto missing = copy_file_tail(dir / "missing.log", dir / "x", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(copy_file_tail(dir.write("s", "x"), dir / "no-folder" / "x", 10).ok());
}

TEST(NewestFiles, ThreeMostRecentRegularFilesDirectlyInTheFolder) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const std::pair<const char*, int> files[] = {
      {"a.log", 5}, {"b.log", 1}, {"c.log", 4}, {"d.log", 2}, {"e.log", 3}};
  for (const auto& [name, age_hours] : files) {
    // Files written moments apart would have nearly equal times, so the ages are set by hand: b, d
    // and e are 1, 2 and 3 hours old.
    fs::last_write_time(dir.write(name, name), now - std::chrono::hours(age_hours));
  }
  // Newer than the files above, this one would lead the list if the search went into subfolders.
  fs::last_write_time(dir.write("sub/newest.log", "x"), now);
  TempDir elsewhere;
  const auto fresh = elsewhere.write("fresh.log", "x");
  fs::last_write_time(fresh, now);
  fs::create_symlink(fresh, dir / "link.log");  // links are skipped, however new their target
  auto newest = newest_files(dir.path(), 3);
  ASSERT_TRUE(newest.ok());
  std::vector<std::string> names;
  for (const auto& p : newest.value()) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"b.log", "d.log", "e.log"}));
  EXPECT_FALSE(newest_files(dir / "missing", 3).ok());
}

TEST(BundleRelativePath, SlashJoinedBelowTheRootWithTheWrittenSize) {
  TempDir dir;
  const auto file = dir.write("logs/app.log", "12345");
  const auto item = bundle_relative_path(file, dir.path());
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->path, "logs/app.log");
  EXPECT_EQ(item->size_bytes, 5u);
  TempDir other;
  // A file outside the root is no error: its whole path is given, with forward slashes.
  EXPECT_EQ(bundle_relative_path(file, other.path())->path, file.generic_string());
  EXPECT_FALSE(bundle_relative_path(dir / "missing", dir.path()).ok());
}

}  // namespace
}  // namespace vellorand::bug_report
