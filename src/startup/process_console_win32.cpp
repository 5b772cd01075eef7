#include <windows.h>

#include <cstdio>

#include "platform/win32/wide.h"
#include "startup/process_console.h"

namespace vellorand::startup {

namespace {

bool usable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Set once by attach_parent_console: standard error reaches a console, a pipe or a file.
bool error_output_seen = false;

}  // namespace

void attach_parent_console() {
  const bool output = usable(STD_OUTPUT_HANDLE);
  const bool error = usable(STD_ERROR_HANDLE);
  bool attached = false;
  if ((!output || !error) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    attached = true;
    // Only the streams the parent left unset: a redirected one stays where the parent sent it.
    if (!output) (void)std::freopen("CONOUT$", "w", stdout);
    if (!error) (void)std::freopen("CONOUT$", "w", stderr);
  }
  error_output_seen = error || attached;
}

void show_fatal_error(const std::string& message) {
  if (error_output_seen) return;
  MessageBoxW(nullptr, platform::win32::wide(message).value_or(L"Vellorand could not start.").c_str(),
              L"Vellorand", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vellorand::startup
