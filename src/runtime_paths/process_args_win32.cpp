// windows.h first: shellapi.h relies on its declarations.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "runtime_paths/dev_identity.h"

namespace vellorand::runtime_paths {

// The UTF-16 command line split by the system's own rules, then UTF-8 from here on.
std::vector<std::string> native_process_args() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(platform::win32::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

Result<std::string> executable_path() {
  // The buffer grows until the whole path fits (paths may pass MAX_PATH).
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Err{platform::win32::last_error().message};
    if (length < buffer.size()) {
      buffer.resize(length);
      return platform::win32::narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vellorand::runtime_paths
