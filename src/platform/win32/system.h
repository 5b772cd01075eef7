// The rest of the Windows platform: helper programs (CreateProcessW), the Credential Manager, the per-user
// Run value, packaged identity, the computer name, the per-user folders and handing targets to the shell.
#pragma once

#include <chrono>
#include <functional>

#include "platform/computer_name.h"
#include "platform/credentials.h"
#include "platform/opener.h"
#include "platform/package_identity.h"
#include "platform/platform_folders.h"
#include "platform/process_runner.h"
#include "platform/run_value.h"

namespace vellorand::platform::win32 {

// CreateProcessW with the command line built from the argument vector (never a shell string), in a job of
// its own (kill on close). Both pipes are drained while the program runs, so a chatty program cannot block
// on a full pipe. At the request's time limit the whole job is ended (TerminateJobObject), the programs the
// helper started included, and the run fails with ERROR_TIMEOUT; a request without a limit waits as long
// as the helper runs. When the helper ends, what it left running in the job is ended with it.
class Win32ProcessRunner final : public ProcessRunner {
 public:
  OsResult<ProcessOutput> run(const ProcessRequest& request) override;
};

class Win32CredentialStore final : public CredentialStore {
 public:
  OsResult<std::string> read(std::string_view target) override;
  OsStatus write(std::string_view target, std::string_view blob) override;
  OsStatus remove(std::string_view target) override;
  std::string storage_mode() const override { return "windows-credential"; }
};

// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, or another key under HKEY_CURRENT_USER
// (tests use their own).
class Win32RunValue final : public RunValue {
 public:
  static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  explicit Win32RunValue(const wchar_t* key = kRunKey) : key_(key) {}
  bool exists(std::string_view name) override;
  OsStatus set(std::string_view name, std::string_view program,
               const std::vector<std::string>& arguments) override;
  OsStatus remove(std::string_view name) override;

 private:
  const wchar_t* key_;
};

class Win32PackageIdentity final : public PackageIdentity {
 public:
  bool has_package_identity() override;
  std::optional<std::string> package_family_name() override;
};

class Win32ComputerName final : public ComputerName {
 public:
  std::optional<std::string> physical_dns_hostname() override;
};

// LOCALAPPDATA and APPDATA from the environment (the names the storage paths are given in), the temporary
// folder from GetTempPathW.
class Win32Folders final : public PlatformFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() override;
  std::optional<std::filesystem::path> roaming_app_data() override;
  std::optional<std::filesystem::path> state_home() override { return local_app_data(); }
  std::filesystem::path temp_dir() override;
};

// rundll32 and explorer started with CreateProcessW (no output captured), ShellExecuteExW for "open".
class Win32Opener final : public Opener {
 public:
  // Starts the finished command line and waits for the helper's end; tests put in one that records it.
  using Launcher = std::function<OsResult<OpenOutcome>(const std::wstring& command_line)>;

  // A helper still running after `wait` has the target and stays open.
  explicit Win32Opener(std::chrono::milliseconds wait = std::chrono::milliseconds(10'000));
  explicit Win32Opener(Launcher launch) : launch_(std::move(launch)) {}
  OsResult<OpenOutcome> open_url(std::string_view url) override;
  OsResult<OpenOutcome> open_folder(const std::filesystem::path& folder) override;
  OsResult<OpenOutcome> reveal(const std::filesystem::path& path) override;
  OsStatus open_file(const std::filesystem::path& file) override;

 private:
  OsResult<OpenOutcome> run_helper(std::string_view program, std::vector<std::string> arguments);
  Launcher launch_;
};

}  // namespace vellorand::platform::win32
