// Handing a link, a folder or a file to the desktop: on Windows "rundll32 url.dll,FileProtocolHandler
// <url>" (a link), "explorer <folder>" (a folder), "explorer /select,<path>" (a file shown selected in its
// folder), each through CreateProcessW and waited for with WaitForSingleObject / GetExitCodeProcess; and
// ShellExecuteExW with the "open" verb (a file with the program its type is associated with), not waited
// for. Every target travels as one argument of an argument vector, never inside a command line a shell
// interprets. On Linux xdg-open stands in for all four.
//
// Blocking: the first three wait for the helper program (a bounded wait); call them on the dispatcher's
// thread or a blocking-pool thread. Any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vellorand::platform {

// How the helper program ended: its exit code (GetExitCodeProcess), or none when it was still running when
// the wait ended (it has handed the target over to a program that stays open; that counts as opened) or
// when its code says nothing (explorer ends with 1 whether or not it opened the folder).
struct OpenOutcome {
  std::optional<std::int64_t> exit_code;
  bool operator==(const OpenOutcome&) const = default;
};

class Opener {
 public:
  virtual ~Opener() = default;

  // rundll32 url.dll,FileProtocolHandler <url>. A start failure is the system's error.
  virtual OsResult<OpenOutcome> open_url(std::string_view url) = 0;

  // explorer <folder>. A start failure is the system's error; explorer's exit code is not reported.
  virtual OsResult<OpenOutcome> open_folder(const std::filesystem::path& folder) = 0;

  // explorer /select,<path>: the folder holding the path, with the path selected where the file manager can.
  // A start failure is the system's error; explorer's exit code is not reported.
  virtual OsResult<OpenOutcome> reveal(const std::filesystem::path& path) = 0;

  // ShellExecuteExW "open": returns once the handler has started, without waiting for it. A start failure
  // is the system's error.
  virtual OsStatus open_file(const std::filesystem::path& file) = 0;
};

}  // namespace vellorand::platform
