// The update installer started through the shell: the stand-in setup program (fake_installer.exe) writes
// where it runs from and the arguments it received, which must be exactly the passive mode's.
#include "platform/win32/installer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file_descriptor.h"
#include "base/native_file.h"
#include "platform/win32/handles.h"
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

// `bytes` as the downloaded package file, named as the updater names it, in a folder of its own.
std::filesystem::path package_file(const TempFolder& downloads, const std::string& bytes,
                                   const wchar_t* name = L"vellorand-update-\u00e9t\u00e9-setup.exe") {
  const auto path = downloads.path() / name;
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

// The package is held as the updater holds it from its verification on: no one may write, rename or
// remove it, and the installer is still started from that very file, in passive mode.
TEST(Win32InstallerRunner, StartsTheHeldPackageItselfInPassiveModeFromAFolderWithBlanksAndNonAscii) {
  const std::string package = read_file(beside_test_program(L"fake_installer.exe"));
  ASSERT_FALSE(package.empty()) << "fake_installer.exe is built beside the test program";
  TempFolder downloads(L" mise \u00e0 jour \u65e5\u672c");
  const auto path = package_file(downloads, package);

  // A writer still holding the file keeps the hold out: the bytes could change after their check.
  {
    const UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(writer.get(), INVALID_HANDLE_VALUE);
    const int refused = open_file(path, FileOpen::read_no_writers);
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(errno, EBUSY);
  }
  const FileDescriptor held(open_file(path, FileOpen::read_no_writers));
  ASSERT_TRUE(held.ok()) << errno;
  const UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(writer.get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "no one writes it";
  EXPECT_FALSE(MoveFileW(path.c_str(), (downloads.path() / L"swapped.exe").c_str())) << "no one renames it";
  EXPECT_FALSE(DeleteFileW(path.c_str())) << "no one removes it";

  Win32InstallerRunner runner;
  const auto started = runner.run(path, "passive");
  ASSERT_TRUE(started.ok()) << started.error();

  const auto args_file = wait_for_args(downloads.path());
  ASSERT_TRUE(args_file) << "the installer did not run";
  std::istringstream lines(args_file->text);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 4u) << args_file->text;
  const std::filesystem::path installer(*wide(seen[0]));
  EXPECT_TRUE(std::filesystem::equivalent(installer, path)) << seen[0] << ": not the held file itself";
  EXPECT_EQ(std::filesystem::path(*wide(seen[1])), installer) << "its own name, in one piece";
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), (std::vector<std::string>{"/P", "/R"}));
  EXPECT_EQ(files_in(downloads.path()).size(), 2u) << "no copy: the package and what the stand-in wrote";
}

TEST(Win32InstallerRunner, RefusesWithoutStartingAnything) {
  const std::string program = read_file(beside_test_program(L"fake_installer.exe"));
  TempFolder downloads(L" t\u00e9l\u00e9chargement");
  struct Case {
    const char* name;
    std::string package;
    const wchar_t* file_name;
    std::string mode;
    std::string error_start;
  };
  const Case cases[] = {
      {"unknown mode", program, L"a-setup.exe", "quiet", "unknown install mode \"quiet\""},
      {"not a program", "<html>502 Bad Gateway</html>", L"b-setup.exe", "passive",
       "the update package is not a Windows program"},
      {"empty package", "", L"c-setup.exe", "passive", "the update package is not a Windows program"},
      {"not named as a program", program, L"d.part", "passive",
       "the update package is not named as a program"},
  };
  for (const Case& c : cases) {
    Win32InstallerRunner runner;
    const auto path = package_file(downloads, c.package, c.file_name);
    const auto started = runner.run(path, c.mode);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error().rfind(c.error_start, 0), 0u) << c.name << ": " << started.error();
  }
  Win32InstallerRunner runner;
  const auto missing = runner.run(downloads.path() / L"absent-setup.exe", "passive");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("cannot read the update package: ", 0), 0u) << missing.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const auto& file : files_in(downloads.path()))
    EXPECT_NE(file.extension(), L".args") << "a refused package was started: " << file;
}

}  // namespace
}  // namespace vellorand::platform::win32
