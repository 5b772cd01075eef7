#include "platform/win32/installer.h"

#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::platform::win32 {
namespace {

Err failure(std::string_view what, const OsError& error) {
  return Err{std::string(what) + ": " + error.message};
}

// Whether the file starts as a Windows program does ("MZ").
OsResult<bool> is_windows_program(const std::filesystem::path& package) {
  const HANDLE opened = CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_error();
  const UniqueHandle file(opened);
  char head[2] = {};
  DWORD read = 0;
  if (!ReadFile(file.get(), head, sizeof head, &read, nullptr)) return last_error();
  return read == sizeof head && head[0] == 'M' && head[1] == 'Z';
}

}  // namespace

std::optional<std::vector<std::string>> installer_arguments(const std::string& install_mode) {
  if (install_mode == "passive") return std::vector<std::string>{"/P", "/R"};
  return std::nullopt;
}

Result<void> Win32InstallerRunner::run(const std::filesystem::path& package,
                                       const std::string& install_mode) {
  const auto arguments = installer_arguments(install_mode);
  if (!arguments) return Err{"unknown install mode \"" + install_mode + "\""};
  // A signed package that is not a program (an archive, an HTML error page) must not be started under an
  // .exe name.
  const auto program = is_windows_program(package);
  if (!program) return failure("cannot read the update package", program.error());
  if (!program.value()) return Err{"the update package is not a Windows program"};
  // The shell starts a file as a program by its name only.
  if (_wcsicmp(package.extension().c_str(), L".exe") != 0)
    return Err{"the update package is not named as a program (.exe)"};
  std::string parameters;
  for (const std::string& argument : *arguments) {
    if (!parameters.empty()) parameters += ' ';
    parameters += quote_windows_argument(argument);
  }
  const auto wide_parameters = wide(parameters);
  if (!wide_parameters) return Err{"the installer arguments are not valid UTF-8"};

  // The shell may hand the start to a COM extension: an apartment of its own, as ShellExecuteExW asks.
  const ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the start is complete on return, since the program ends right after. FLAG_NO_UI: a failure is
  // the command's error text, never a system dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = package.c_str();
  info.lpParameters = wide_parameters->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return failure("cannot start the installer", last_error());
  return {};
}

}  // namespace vellorand::platform::win32
