// The Windows platform tests. The program is also its own child for the process-runner tests:
// "--print-args" writes back the arguments it was given, one hex-encoded UTF-8 line each, and "--hang"
// never ends.
#include <windows.h>
// after windows.h, which it builds on
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/win32/wide.h"
#include "process_pieces.h"
#include "wine_gaps.h"

namespace vellorand::platform::win32::testing {
namespace {

std::mutex gaps_mutex;
std::vector<std::string> gaps;

int print_args() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 2;
  for (int i = 2; i < count; ++i) {
    for (unsigned char c : narrow(args[i])) std::printf("%02x", c);
    std::printf("\n");
  }
  LocalFree(args);
  return 0;
}

}  // namespace

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void record_wine_gap(const std::string& call, const std::string& detail) {
  std::printf("[ WINE GAP ] %s: %s\n", call.c_str(), detail.c_str());
  std::lock_guard lock(gaps_mutex);
  if (std::find(gaps.begin(), gaps.end(), call) == gaps.end()) gaps.push_back(call);
}

std::vector<std::string> wine_gaps() {
  std::lock_guard lock(gaps_mutex);
  return gaps;
}

}  // namespace vellorand::platform::win32::testing

int main(int argc, char** argv) {
  using namespace vellorand::platform::win32::testing;
  if (argc >= 2 && std::string(argv[1]) == "--print-args") return print_args();
  if (argc >= 2 && std::string(argv[1]) == "--hang") {
    Sleep(INFINITE);
    return 0;
  }
  if (auto code = run_process_piece_child()) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const auto gaps = wine_gaps();
  if (!gaps.empty()) {
    std::printf("\nWin32 calls Wine does not implement (their tests were skipped):\n");
    for (const auto& call : gaps) std::printf("  %s\n", call.c_str());
  }
  std::fflush(stdout);
  return result;
}
