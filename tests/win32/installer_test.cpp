// The update installer started through the shell: the stand-in setup program (fake_installer.exe) writes
// where it runs from and the arguments it received, which must be exactly the passive mode's.
#include "platform/win32/installer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win32/wide.h"
#include "test_files.h"

namespace vellorand::platform::win32 {
namespace {

using testing::beside_test_program;
using testing::TempFolder;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// `bytes` as the downloaded package file, in a folder of its own.
std::filesystem::path package_file(const TempFolder& downloads, const std::string& bytes) {
  const auto path = downloads.path() / L"vellorand-update.part";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

struct ArgsFile {
  std::filesystem::path path;
  std::string text;
};

// The ".args" file the stand-in writes once started, and its text; none if it cannot be read within 60 s.
// The file appears by a rename, and under Wine the new name shows while the rename's handle still holds
// the file shut for a moment: an empty read means "not yet", since the text was whole before the rename.
std::optional<ArgsFile> wait_for_args(const std::filesystem::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& file : files_in(folder)) {
      if (file.extension() != L".args") continue;
      if (std::string text = read_file(file); !text.empty()) return ArgsFile{file, std::move(text)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(Win32InstallerRunner, StartsThePackageInPassiveModeFromAFolderWithBlanksAndNonAscii) {
  const std::string package = read_file(beside_test_program(L"fake_installer.exe"));
  ASSERT_FALSE(package.empty()) << "fake_installer.exe is built beside the test program";
  TempFolder folder(L" mise \u00e0 jour \u65e5\u672c");
  TempFolder downloads(L" t\u00e9l\u00e9chargement");

  Win32InstallerRunner runner(folder.path());
  const auto started = runner.run(package_file(downloads, package), "passive");
  ASSERT_TRUE(started.ok()) << started.error();

  const auto args_file = wait_for_args(folder.path());
  ASSERT_TRUE(args_file) << "the installer did not run";
  std::istringstream lines(args_file->text);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 4u) << args_file->text;
  const std::filesystem::path installer(*wide(seen[0]));
  EXPECT_TRUE(std::filesystem::equivalent(installer.parent_path(), folder.path())) << seen[0];
  EXPECT_EQ(installer.extension(), L".exe");
  EXPECT_EQ(std::filesystem::path(*wide(seen[1])), installer) << "its own name, in one piece";
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), (std::vector<std::string>{"/P", "/R"}));
  EXPECT_EQ(read_file(installer), package) << "the copy it runs is the whole package";
}

TEST(Win32InstallerRunner, RefusesWithoutLeavingAFile) {
  const std::string program = read_file(beside_test_program(L"fake_installer.exe"));
  TempFolder folder(L" refus\u00e9");
  TempFolder downloads(L" t\u00e9l\u00e9chargement");
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string package;
    std::string mode;
    std::string error_start;
  };
  const Case cases[] = {
      {"unknown mode", folder.path(), program, "quiet", "unknown install mode \"quiet\""},
      {"not a program", folder.path(), "<html>502 Bad Gateway</html>", "passive",
       "the update package is not a Windows program"},
      {"empty package", folder.path(), "", "passive", "the update package is not a Windows program"},
      {"missing folder", folder.path() / L"absent", program, "passive", "cannot create the installer file: "},
  };
  for (const Case& c : cases) {
    Win32InstallerRunner runner(c.folder);
    const auto started = runner.run(package_file(downloads, c.package), c.mode);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error().rfind(c.error_start, 0), 0u) << c.name << ": " << started.error();
    EXPECT_TRUE(files_in(folder.path()).empty()) << c.name;
  }
  Win32InstallerRunner runner(folder.path());
  const auto missing = runner.run(downloads.path() / L"absent.part", "passive");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("cannot read the update package: ", 0), 0u) << missing.error();
  EXPECT_TRUE(files_in(folder.path()).empty());
}

}  // namespace
}  // namespace vellorand::platform::win32
