// Helper programs, the Credential Manager, the Run value, identity, computer name and folders.
#include "platform/win32/system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/text_encoding.h"
#include "platform/win32/wide.h"

namespace vellorand::platform::win32 {
namespace {

std::string own_path() {
  wchar_t buffer[MAX_PATH];
  const DWORD units = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return narrow(std::wstring_view(buffer, units));
}

std::string hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

TEST(Win32ProcessRunner, CmdGivesItsOutputBothStreamsAndExitCode) {
  Win32ProcessRunner runner;
  const auto run =
      runner.run({"cmd.exe", {"/c", "echo hello& echo oops 1>&2& exit 3"}, true, true, std::nullopt});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run.value().exit_code, 3);
  EXPECT_EQ(run.value().stdout_bytes.substr(0, 5), "hello");
  EXPECT_NE(run.value().stderr_bytes.find("oops"), std::string::npos);
}

TEST(Win32ProcessRunner, EveryArgumentArrivesIntact) {
  const std::vector<std::string> arguments = {
      "two words",      "quote\"inside", "trailing\\", "back\\\\\"slashes",     "", "tab\there", "plain",
      "C:\\dir with\\", "accentué ✓",    "-Command",   "& { Write-Output 'x' }"};
  Win32ProcessRunner runner;
  std::vector<std::string> call = {"--print-args"};
  call.insert(call.end(), arguments.begin(), arguments.end());
  const auto run = runner.run({own_path(), call, true, true, std::nullopt});
  ASSERT_TRUE(run.ok()) << run.error().message;
  ASSERT_EQ(run.value().exit_code, 0);
  std::string expected;
  for (const auto& argument : arguments) expected += hex(argument) + "\r\n";
  EXPECT_EQ(run.value().stdout_bytes, expected);
}

TEST(Win32ProcessRunner, AProgramPastTheTimeLimitIsEnded) {
  // The runner's default limit, then a request's own.
  Win32ProcessRunner runner(std::chrono::milliseconds(300));
  auto run = runner.run({own_path(), {"--hang"}, true, true, std::nullopt});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().code, kErrorTimeout);
  run = Win32ProcessRunner().run({own_path(), {"--hang"}, true, true, std::chrono::milliseconds(300)});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().code, kErrorTimeout);
}

TEST(Win32ProcessRunner, AMissingProgramFailsWithTheSystemsError) {
  Win32ProcessRunner runner;
  const auto run = runner.run({"vellorand-no-such-program.exe", {}, true, true, std::nullopt});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().code, kErrorFileNotFound);
  EXPECT_FALSE(run.error().message.empty());
}

TEST(Win32CredentialStore, WritesReadsOverwritesAndRemoves) {
  Win32CredentialStore store;
  EXPECT_EQ(store.storage_mode(), "windows-credential");
  const std::string target = "VellorandWin32Test" + std::to_string(GetCurrentProcessId());
  const std::string first = utf16_to_le_bytes(u"clé-1");
  const std::string second = utf16_to_le_bytes(u"key-two-longer");

  ASSERT_TRUE(store.write(target, first).ok());
  auto read = store.read(target);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value(), first);

  ASSERT_TRUE(store.write(target, second).ok());
  read = store.read(target);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), second);

  ASSERT_TRUE(store.remove(target).ok());
  read = store.read(target);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, kErrorNotFound);
  const auto again = store.remove(target);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, kErrorNotFound);
}

TEST(Win32RunValue, SetReadAndRemoved) {
  // The Run key itself, under a name of the test's own: the program's "Vellorand" value of a developer's
  // machine is left alone.
  Win32RunValue run_value;
  const std::string name = "VellorandWin32Test";
  (void)run_value.remove(name);  // a left-over of an interrupted run
  EXPECT_FALSE(run_value.exists(name));

  ASSERT_TRUE(run_value.set(name, "C:\\Program Files\\Vellorand\\vellorand.exe", {"--autostart"}).ok());
  EXPECT_TRUE(run_value.exists(name));
  wchar_t data[256];
  DWORD bytes = sizeof data;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, Win32RunValue::kRunKey, L"VellorandWin32Test", RRF_RT_REG_SZ,
                         nullptr, data, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(narrow(data), "\"C:\\Program Files\\Vellorand\\vellorand.exe\" --autostart");

  ASSERT_TRUE(run_value.remove(name).ok());
  EXPECT_FALSE(run_value.exists(name));
  const auto again = run_value.remove(name);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, kErrorFileNotFound);
}

TEST(Win32System, IdentityComputerNameAndFolders) {
  Win32PackageIdentity identity;
  EXPECT_FALSE(identity.has_package_identity());  // a test program is never packaged
  EXPECT_FALSE(identity.package_family_name().has_value());

  Win32ComputerName computer;
  const auto name = computer.physical_dns_hostname();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(name->find('\0'), std::string::npos);

  Win32Folders folders;
  const auto local = folders.local_app_data();
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*local)) << local->string();
  EXPECT_TRUE(folders.roaming_app_data().has_value());
  EXPECT_EQ(folders.state_home(), local);
  EXPECT_TRUE(std::filesystem::is_directory(folders.temp_dir()));

  // An unset LOCALAPPDATA leaves the folder absent.
  const std::wstring saved = local->wstring();
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_FALSE(folders.local_app_data().has_value());
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved.c_str());
}

}  // namespace
}  // namespace vellorand::platform::win32
