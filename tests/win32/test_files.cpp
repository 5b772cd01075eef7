#include "test_files.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace vellorand::platform::win32::testing {

std::filesystem::path beside_test_program(const std::filesystem::path& relative) {
  wchar_t buffer[32768];
  const DWORD units = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, units)).parent_path() / relative;
}

TempFolder::TempFolder(const std::wstring& suffix) {
  static int counter = 0;
  path_ =
      std::filesystem::temp_directory_path() / (L"vellorand-test-" + std::to_wstring(GetCurrentProcessId()) +
                                                L"-" + std::to_wstring(++counter) + suffix);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // A program just started from the folder may still hold its file open for a moment after it has
  // written its output.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace vellorand::platform::win32::testing
