#include "platform/win32/system.h"

#include <windows.h>
// after windows.h, which they build on
#include <shellapi.h>
#include <wincred.h>

#include <vector>

#include "platform/command_line.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

// Documented in appmodel.h (kernel32, Windows 8), which MinGW-w64 does not ship.
extern "C" {
LONG WINAPI GetCurrentPackageFullName(UINT32* packageFullNameLength, PWSTR packageFullName);
LONG WINAPI GetCurrentPackageFamilyName(UINT32* packageFamilyNameLength, PWSTR packageFamilyName);
}

namespace vellorand::platform::win32 {
namespace {

// Frees what CredReadW handed over.
struct CredentialOwner {
  PCREDENTIALW credential = nullptr;
  ~CredentialOwner() {
    if (credential != nullptr) CredFree(credential);
  }
};

std::optional<std::filesystem::path> environment_folder(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed <= 1) return std::nullopt;  // unset or empty
  std::wstring value(needed, L'\0');
  const DWORD units = GetEnvironmentVariableW(name, value.data(), needed);
  if (units == 0 || units >= needed) return std::nullopt;
  value.resize(units);
  return std::filesystem::path(value);
}

}  // namespace

// ---- credentials

OsResult<std::string> Win32CredentialStore::read(std::string_view target) {
  const auto name = wide(target);
  if (!name) return win32_error(kErrorNoUnicodeTranslation);
  CredentialOwner owner;
  if (!CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &owner.credential)) return last_error();
  const auto* blob = reinterpret_cast<const char*>(owner.credential->CredentialBlob);
  return std::string(blob, blob == nullptr ? 0 : owner.credential->CredentialBlobSize);
}

OsStatus Win32CredentialStore::write(std::string_view target, std::string_view blob) {
  auto name = wide(target);
  if (!name) return win32_error(kErrorNoUnicodeTranslation);
  std::string bytes(blob);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = name->data();
  credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const BOOL written = CredWriteW(&credential, 0);
  SecureZeroMemory(bytes.data(), bytes.size());  // the key leaves no copy behind
  if (!written) return last_error();
  return {};
}

OsStatus Win32CredentialStore::remove(std::string_view target) {
  const auto name = wide(target);
  if (!name) return win32_error(kErrorNoUnicodeTranslation);
  if (!CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0)) return last_error();
  return {};
}

// ---- Run value

bool Win32RunValue::exists(std::string_view name) {
  const auto value = wide(name);
  if (!value) return false;
  DWORD bytes = 0;
  return RegGetValueW(HKEY_CURRENT_USER, key_, value->c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
         ERROR_SUCCESS;
}

OsStatus Win32RunValue::set(std::string_view name, std::string_view program,
                            const std::vector<std::string>& arguments) {
  // The program always in quotes, which it cannot hold itself; each argument quoted as the program's own
  // command-line parser reads it back.
  if (program.find('"') != std::string_view::npos) return win32_error(kErrorInvalidParameter);
  const auto value = wide(name);
  std::string data_text = "\"" + std::string(program) + "\"";
  for (const auto& argument : arguments) data_text += " " + quote_windows_argument(argument);
  const auto data = wide(data_text);
  if (!value || !data) return win32_error(kErrorNoUnicodeTranslation);
  const DWORD bytes = static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t));  // terminator included
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CURRENT_USER, key_, value->c_str(), REG_SZ, data->c_str(), bytes);
  if (status != ERROR_SUCCESS) return win32_error(static_cast<uint32_t>(status));
  return {};
}

OsStatus Win32RunValue::remove(std::string_view name) {
  const auto value = wide(name);
  if (!value) return win32_error(kErrorNoUnicodeTranslation);
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, value->c_str());
  if (status != ERROR_SUCCESS) return win32_error(static_cast<uint32_t>(status));
  return {};
}

// ---- packaged identity

bool Win32PackageIdentity::has_package_identity() {
  UINT32 length = 0;
  return GetCurrentPackageFullName(&length, nullptr) == ERROR_INSUFFICIENT_BUFFER;
}

std::optional<std::string> Win32PackageIdentity::package_family_name() {
  UINT32 length = 0;
  if (GetCurrentPackageFamilyName(&length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length < 2) {
    return std::nullopt;
  }
  std::vector<wchar_t> buffer(length, L'\0');
  if (GetCurrentPackageFamilyName(&length, buffer.data()) != ERROR_SUCCESS) return std::nullopt;
  const std::wstring_view name(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
  if (name.empty()) return std::nullopt;
  return narrow(name);
}

// ---- computer name

std::optional<std::string> Win32ComputerName::physical_dns_hostname() {
  DWORD units = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &units);
  if (units == 0) return std::nullopt;
  std::vector<wchar_t> buffer(units + 1, L'\0');
  DWORD size = units;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) return std::nullopt;
  return narrow(std::wstring_view(buffer.data(), wcsnlen(buffer.data(), buffer.size())));
}

// ---- folders

std::optional<std::filesystem::path> Win32Folders::local_app_data() {
  return environment_folder(L"LOCALAPPDATA");
}

std::optional<std::filesystem::path> Win32Folders::roaming_app_data() {
  return environment_folder(L"APPDATA");
}

std::filesystem::path Win32Folders::temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD units = GetTempPathW(MAX_PATH + 1, buffer);
  if (units == 0 || units > MAX_PATH) return std::filesystem::path(L"C:\\Temp");
  return std::filesystem::path(std::wstring(buffer, units));
}

// ---- opener

Win32Opener::Win32Opener(std::chrono::milliseconds wait)
    : launch_([wait](const std::wstring& command_line) -> OsResult<OpenOutcome> {
        auto started = start_process(command_line, false, ChildStdio{});
        if (!started) return started.error();
        const HANDLE process = started.value().process.get();
        if (WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_TIMEOUT) {
          return OpenOutcome{};  // still running: it has the target and stays open
        }
        DWORD code = 0;
        if (!GetExitCodeProcess(process, &code)) return last_error();
        return OpenOutcome{static_cast<int64_t>(code)};
      }) {}

OsResult<OpenOutcome> Win32Opener::run_helper(std::string_view program, std::vector<std::string> arguments) {
  const auto line = windows_command_line(system_program(program), arguments);
  const auto wide_line = line ? wide(*line) : std::nullopt;
  if (!wide_line) return win32_error(kErrorInvalidParameter);
  return launch_(*wide_line);
}

OsResult<OpenOutcome> Win32Opener::open_url(std::string_view url) {
  return run_helper("rundll32", {"url.dll,FileProtocolHandler", std::string(url)});
}

// Explorer ends with 1 when it has shown the folder, and with 1 as well when it could not: its code says
// nothing, only a failed start does.
static OsResult<OpenOutcome> explorer_outcome(OsResult<OpenOutcome> ran) {
  if (!ran) return ran;
  return OpenOutcome{};
}

OsResult<OpenOutcome> Win32Opener::open_folder(const std::filesystem::path& folder) {
  return explorer_outcome(run_helper("explorer", {narrow(folder.wstring())}));
}

OsResult<OpenOutcome> Win32Opener::reveal(const std::filesystem::path& path) {
  // Two arguments: explorer reads "/select," and the path as separate tokens, and a path with blanks is
  // one quoted token only when it stands alone.
  return explorer_outcome(run_helper("explorer", {"/select,", narrow(path.wstring())}));
}

OsStatus Win32Opener::open_file(const std::filesystem::path& file) {
  const std::wstring target = file.wstring();
  // The shell may hand the start to a COM extension: an apartment of its own, as ShellExecuteExW asks (the
  // commands that open files run off the window thread).
  const ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return last_error();
  return {};
}

}  // namespace vellorand::platform::win32
