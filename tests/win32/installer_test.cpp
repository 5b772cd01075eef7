// The update installer started through the shell: the stand-in setup program (fake_installer.exe) writes
// where it runs from and the arguments it received, which must be exactly the passive mode's, and reads its
// own file again by name while it runs, as a real setup program does.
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

// The text of `<package><suffix>`, which the stand-in writes whole; none if it does not appear within 60 s.
// Under Wine the new name shows while the rename's handle still holds the file shut for a moment: an
// empty read means "not yet", since the text was whole before the rename.
std::optional<std::string> wait_for_text(const std::filesystem::path& package, const wchar_t* suffix) {
  const std::filesystem::path file = package.native() + suffix;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::string text = read_file(file); !text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The package is held as the updater holds it from its verification on: no one may write, rename or
// remove it, and the installer is still started from that very file, in passive mode. The program ends
// right after the start and its hold with it, while the installer (as NSIS does) reads its own file again
// by name as long as it runs: the installer's process holds the file itself from before its first
// instruction to its end, so another process of the user that tries, over and over, to rename the
// package and put another setup program in its place never succeeds, and every read of the installer
// finds the verified bytes. Once the installer has ended, the file is free again.
TEST(Win32InstallerRunner, TheInstallerRunsTheHeldPackageItselfAndHoldsItForItsWholeLife) {
  const std::string package = read_file(beside_test_program(L"fake_installer.exe"));
  ASSERT_FALSE(package.empty()) << "fake_installer.exe is built beside the test program";
  TempFolder downloads(L" mise \u00e0 jour \u65e5\u672c");
  const auto path = package_file(downloads, package);
  // Another setup program, of the same size, that a swap would put in the package's place.
  std::string other_bytes = package;
  other_bytes.back() ^= 0x5a;
  const auto other = package_file(downloads, other_bytes, L"other-setup.exe");

  {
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
  }  // the program's hold ends: the program ends once the installer runs

  const auto args = wait_for_text(path, L".args");
  ASSERT_TRUE(args) << "the installer did not run";
  std::istringstream lines(*args);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 4u) << *args;
  const std::filesystem::path installer(*wide(seen[0]));
  EXPECT_TRUE(std::filesystem::equivalent(installer, path)) << seen[0] << ": not the held file itself";
  EXPECT_EQ(std::filesystem::path(*wide(seen[1])), installer) << "its own name, in one piece";
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), (std::vector<std::string>{"/P", "/R"}));

  // The swap, as another process of the user would try it, while the installer reads its file.
  const auto aside = downloads.path() / L"renamed-setup.exe";
  int renamed = 0;
  int rewritten = 0;
  int removed = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (MoveFileExW(path.c_str(), aside.c_str(), 0)) {
      ++renamed;
      CopyFileW(other.c_str(), path.c_str(), FALSE);
    }
    const UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    if (writer.get() != INVALID_HANDLE_VALUE) ++rewritten;
    if (DeleteFileW(path.c_str())) ++removed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(renamed, 0) << "the package was renamed and replaced while its installer ran";
  EXPECT_EQ(rewritten, 0) << "the package could be opened for writing while its installer ran";
  EXPECT_EQ(removed, 0) << "the package was removed while its installer ran";

  std::ofstream(std::filesystem::path(path.native() + L".done")) << "done";
  const auto result = wait_for_text(path, L".result");
  ASSERT_TRUE(result) << "the installer did not end";
  EXPECT_EQ(*result, "same") << "the installer read other bytes than the verified ones by its name";
  EXPECT_TRUE(read_file(path) == package) << "the package's bytes changed";

  // The hold ends with the installer, not later: the file may go once it has ended.
  bool freed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!freed && std::chrono::steady_clock::now() < deadline) {
    freed = DeleteFileW(path.c_str()) != 0;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(freed) << "the package stays held after its installer ended";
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
