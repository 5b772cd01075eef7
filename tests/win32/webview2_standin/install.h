// Installing the WebView2 stand-in where the loader looks for the Evergreen runtime: a version folder
// holding it as EBWebView\x64\EmbeddedBrowserWebView.dll, and the per-user EBWebView value pointing at that
// folder. Shared by the in-process host test and the shell driver, which installs it for vellorand.exe.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace vellorand::webview2::standin {

inline constexpr const wchar_t* kClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Points the per-user runtime record at `folder`; the Win32 error, ERROR_SUCCESS when it is set.
inline LONG set_runtime_record(const std::filesystem::path& folder) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kClientState, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const auto value = folder.wstring();
  status = RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

inline void remove_runtime_record() {
  RegDeleteKeyExW(HKEY_CURRENT_USER, kClientState, KEY_WOW64_32KEY, 0);
}

// A version folder under `root` with `dll` (the built stand-in) as its client library; the folder.
inline std::filesystem::path install_standin(const std::filesystem::path& root, const std::wstring& version,
                                             const std::filesystem::path& dll) {
  const auto folder = root / L"EdgeWebView" / L"Application" / version;
  std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
  std::filesystem::copy_file(dll, folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll",
                             std::filesystem::copy_options::overwrite_existing);
  return folder;
}

}  // namespace vellorand::webview2::standin
