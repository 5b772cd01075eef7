// A profile folder or a file name outside ASCII, as Windows names it: the program's text about it is UTF-8
// and the file it names is the one written. path::string() and a path built from a std::string use the
// ANSI code page instead, which cannot hold most names and is not UTF-8 for the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/atomic_file.h"
#include "platform/text_encoding.h"
#include "test_files.h"

namespace vellorand {
namespace {

using platform::win32::testing::TempFolder;

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Utf8Paths, AFileIsReplacedWholeUnderANonAsciiFolderAndName) {
  // Zoë (in the ANSI code page of Western Europe), Зоя and a note (in none of them).
  const TempFolder folder(L"-Zo\u00EB \u0417\u043E\u044F");
  for (const wchar_t* name : {L"Dict\u00E9e.json", L"\u0417\u043E\u044F \u266A.json"}) {
    const std::u8string shown = std::filesystem::path(name).u8string();
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    const auto file = folder.path() / L"profile \u00E9t\u00E9" / name;
    ASSERT_TRUE(write_file_atomically(file, "first").ok());
    const auto written = write_file_atomically(file, "second");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_all(file), "second");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind or written elsewhere";
    std::filesystem::remove(file);
  }
}

TEST(Utf8Paths, AnErrorNamesTheFolderInUtf8) {
  const TempFolder folder(L"-Zo\u00EB");
  const auto blocker = folder.path() / L"Dict\u00E9e \u0417\u043E\u044F";
  std::ofstream(blocker) << "a file where a folder is wanted";
  const auto written = write_file_atomically(blocker / L"store.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(platform::is_valid_utf8(written.error())) << written.error();
  EXPECT_NE(written.error().find("-Zo\xC3\xAB\\Dict\xC3\xA9" "e \xD0\x97\xD0\xBE\xD1\x8F"), std::string::npos)
      << written.error();
}

}  // namespace
}  // namespace vellorand
