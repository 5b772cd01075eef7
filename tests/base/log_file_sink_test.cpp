// Also built into the Windows test program, where the file is held open as the program holds its log.
#include "base/log_file_sink.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#ifdef _WIN32
#include "win32/wine_gaps.h"
#endif

namespace vellorand {
namespace {

namespace fs = std::filesystem;

// The text with the Windows line ends made plain.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(LogFileSink, TheUserMayRenameOrDeleteTheFileAndTheLogGoesOnInANewOne) {
  // A name with accents: the file is opened by its wide name on Windows.
  const fs::path folder = fs::temp_directory_path() / fs::path(u8"vellorand-journal-\u00E9t\u00E9") /
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  ASSERT_TRUE(fs::create_directories(folder));
  const fs::path file = folder / "Vellorand.log";
  {
    spdlog::logger logger("log file test", std::make_shared<log::LogFileSink>(file, 40000));
    logger.set_pattern("%v");
    logger.info("one");
    EXPECT_EQ(read_text(file), "one\n");

    const fs::path renamed = folder / "Vellorand-kept.log";
    std::error_code ec;
    fs::rename(file, renamed, ec);
    ASSERT_FALSE(ec) << "renaming the open log: " << ec.message();
    logger.info("two");
    EXPECT_EQ(read_text(renamed), "one\n") << "the renamed file is the user's";
    EXPECT_EQ(read_text(file), "two\n");

    ASSERT_TRUE(fs::remove(file, ec)) << "deleting the open log: " << ec.message();
    logger.info("three");
#ifdef _WIN32
    // Wine 8 leaves a file deleted while open at its name until the last handle closes (as Windows before
    // its POSIX deletes), but never reports the deletion pending.
    WINE_GAP_IF(read_text(file) == "two\nthree\n", "GetFileInformationByHandleEx(FileStandardInfo)",
                "DeletePending of a file deleted while open");
#endif
    logger.info("four");
    EXPECT_EQ(read_text(file), "three\nfour\n");
  }
  fs::remove_all(folder);
  std::error_code ec;
  fs::remove(folder.parent_path(), ec);  // unless another run's folder is in it
}

}  // namespace
}  // namespace vellorand
