// Folders and files outside ASCII, as Windows names them, reached from the program's UTF-8 text. A path
// built from a plain std::string reads each byte as a character of its own instead, so "é" became "Ã©".
#include <gtest/gtest.h>
#include <io.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/atomic_file.h"
#include "base/native_file.h"
#include "test_files.h"

namespace vellorand {
namespace {

using platform::win32::testing::TempFolder;

struct Name {
  const wchar_t* wide;
  const char* utf8;
};
// Zoë (in the ANSI code page of Western Europe), Зоя and a note (in none), a recording beyond the BMP.
const Name kNames[] = {
    {L"Dict\u00E9e Zo\u00EB.zip",
     "Dict\xC3\xA9"
     "e Zo\xC3\xAB.zip"},
    {L"\u0417\u043E\u044F \u266A.zip", "\xD0\x97\xD0\xBE\xD1\x8F \xE2\x99\xAA.zip"},
    {L"\u9332\u97F3 \U0001F3A4.zip", "\xE9\x8C\xB2\xE9\x9F\xB3 \xF0\x9F\x8E\xA4.zip"},
};

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Utf8Paths, AFileNamedByUtf8TextIsOpenedInItsFolder) {
  const TempFolder folder(L"-Zo\u00EB \u0417\u043E\u044F");
  for (const auto& name : kNames) {
    SCOPED_TRACE(name.utf8);
    std::ofstream(folder.path() / name.wide, std::ios::binary) << "bundle";
    const int fd = open_regular_file_in(folder.path(), name.utf8);
    ASSERT_GE(fd, 0) << "errno " << errno;
    char bytes[16] = {};
    EXPECT_EQ(::_read(fd, bytes, sizeof bytes), 6);
    ::_close(fd);
    EXPECT_EQ(std::string(bytes), "bundle");
  }
}

TEST(Utf8Paths, AFileIsReplacedWholeUnderANonAsciiFolderAndName) {
  const TempFolder folder(L"-Zo\u00EB \u0417\u043E\u044F");
  for (const auto& name : kNames) {
    SCOPED_TRACE(name.utf8);
    const auto file = folder.path() / L"profile \u00E9t\u00E9" / name.wide;
    ASSERT_TRUE(write_file_atomically(file, "first").ok());
    const auto written = write_file_atomically(file, "second");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_all(file), "second");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
      ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace vellorand
