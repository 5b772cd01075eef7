#include "platform/win32/installer.h"

#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <algorithm>

#include "platform/command_line.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::platform::win32 {
namespace {

// The most WriteFile takes in one call.
constexpr size_t kWriteChunk = 1u << 30;

Err failure(std::string_view what, const OsError& error) {
  return Err{std::string(what) + ": " + error.message};
}

// A file of our own in `folder` (CREATE_NEW, so another file of that name is never overwritten).
OsResult<std::filesystem::path> create_package_file(const std::filesystem::path& folder, UniqueHandle& file) {
  const DWORD process = GetCurrentProcessId();
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring name = L"vellorand-update-" + std::to_wstring(process) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt) +
                              L"-setup.exe";
    std::filesystem::path path = folder / name;
    const HANDLE created =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      file = UniqueHandle(created);
      return path;
    }
    const OsError error = last_error();
    if (error.code != ERROR_FILE_EXISTS || attempt >= 16) return error;
  }
}

OsStatus write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kWriteChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> installer_arguments(const std::string& install_mode) {
  if (install_mode == "passive") return std::vector<std::string>{"/P", "/R"};
  return std::nullopt;
}

Result<void> Win32InstallerRunner::run(std::string_view package, const std::string& install_mode) {
  const auto arguments = installer_arguments(install_mode);
  if (!arguments) return Err{"unknown install mode \"" + install_mode + "\""};
  // A signed package that is not a program (an archive, an HTML error page) must not be started under an
  // .exe name.
  if (!package.starts_with("MZ")) return Err{"the update package is not a Windows program"};
  std::string parameters;
  for (const std::string& argument : *arguments) {
    if (!parameters.empty()) parameters += ' ';
    parameters += quote_windows_argument(argument);
  }
  const auto wide_parameters = wide(parameters);
  if (!wide_parameters) return Err{"the installer arguments are not valid UTF-8"};

  const std::filesystem::path folder = folder_.empty() ? Win32Folders().temp_dir() : folder_;
  UniqueHandle file;
  auto created = create_package_file(folder, file);
  if (!created) return failure("cannot create the installer file", created.error());
  const std::filesystem::path& path = created.value();
  const OsStatus written = write_all(file.get(), package);
  if (!written) {
    file.reset();
    DeleteFileW(path.c_str());
    return failure("cannot write the installer file", written.error());
  }
  if (!CloseHandle(file.release())) {
    const OsError error = last_error();
    DeleteFileW(path.c_str());
    return failure("cannot write the installer file", error);
  }

  // The shell may hand the start to a COM extension: an apartment of its own, as ShellExecuteExW asks.
  const ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the start is complete on return, since the program ends right after. FLAG_NO_UI: a failure is
  // the command's error text, never a system dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = wide_parameters->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const OsError error = last_error();
    DeleteFileW(path.c_str());
    return failure("cannot start the installer", error);
  }
  return {};
}

}  // namespace vellorand::platform::win32
