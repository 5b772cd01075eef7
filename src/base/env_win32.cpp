#include <windows.h>

#include <cstdlib>

#include "base/env.h"

namespace vellorand::env {

namespace {

// The narrow C runtime functions speak the ANSI code page: variables cross as UTF-16, converted here.
std::wstring wide(std::string_view text) {
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  if (length > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  if (length > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                          nullptr);
  return out;
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
  const wchar_t* value = ::_wgetenv(wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return narrow(value);
}

void set_env(const char* name, const std::string& value) {
  // Changes the C runtime's copy and the process environment that child processes inherit (an empty
  // value removes the variable there).
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

}  // namespace vellorand::env
