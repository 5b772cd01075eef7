// Starting a program with CreateProcessW from a finished command line, for the process runner and the
// opener.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/win32/handles.h"

namespace vellorand::platform::win32 {

struct StartedProcess {
  UniqueHandle process;
  UniqueHandle thread;
};

// Standard handles given to the child: all null for none. Only these handles are inherited.
struct ChildStdio {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Done to a started process before its first instruction runs (it waits, suspended); a failure ends it.
using BeforeRun = std::function<OsStatus(HANDLE process)>;

// Windows' own programs the program starts by name ("powershell.exe", "explorer", "rundll32") as the full
// path of the system's copy; any other name as it is. A bare name would be looked for in the program's
// folder and the current folder first, where anyone who can write a file could plant one of that name.
std::string system_program(std::string_view name);

// CreateProcessW(NULL, command_line, ...): the program is found the way the command line's first token
// names it. With a job, the process is created suspended and runs only once it is in the job, so every
// program it starts is in the job too; with `before_run`, only once that has succeeded. Fails with the
// system's error (a process that could not join the job, or whose `before_run` failed, is ended).
OsResult<StartedProcess> start_process(const std::wstring& command_line, bool no_window,
                                       const ChildStdio& stdio, HANDLE job = nullptr,
                                       const BeforeRun& before_run = {});

}  // namespace vellorand::platform::win32
