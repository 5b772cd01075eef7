#include <windows.h>

#include <cstdio>

#include "base/backtrace.h"

namespace vellorand::panic {

// Return addresses with the module each lies in and its offset there: the program carries no symbol
// table to name them, and the offsets resolve against the build's map.
std::string capture_backtrace() {
  void* frames[64];
  const USHORT count = ::CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    wchar_t module_path[MAX_PATH] = L"?";
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module))
      ::GetModuleFileNameW(module, module_path, MAX_PATH);
    const wchar_t* name = module_path;
    for (const wchar_t* p = module_path; *p != L'\0'; ++p)
      if (*p == L'\\' || *p == L'/') name = p + 1;
    char line[MAX_PATH + 64];
    std::snprintf(
        line, sizeof line, "\n  %u: %ls+0x%llx", static_cast<unsigned>(i), name,
        static_cast<unsigned long long>(static_cast<char*>(frames[i]) - reinterpret_cast<char*>(module)));
    out += line;
  }
  return out;
}

}  // namespace vellorand::panic
