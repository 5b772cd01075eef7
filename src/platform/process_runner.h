// Starting helper programs and waiting for them: CreateProcessW with standard output and error captured
// through pipes, WaitForSingleObject, GetExitCodeProcess. Serves PowerShell (the UI Automation scripts and
// the report e-mail script). Not for rundll32 and explorer: they hand the target to programs that must
// outlive them, and the opener starts them itself.
//
// Blocking: call it on a blocking-pool thread or, where a command does, on the dispatcher's thread. Any
// thread may call it.
//
// Every runner reads both pipes while it waits (a child that fills one pipe's buffer would otherwise
// never end) and, when the request carries a time limit, ends the process and every program it started
// (a job object, TerminateJobObject) once the limit has passed and fails with ERROR_TIMEOUT
// (kErrorTimeout). Programs the helper leaves running when it ends are ended too: they would hold its
// pipes open.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace vellorand::platform {

struct ProcessRequest {
  std::string program;                 // "powershell.exe"
  std::vector<std::string> arguments;  // each passed as one argument (quoted as CommandLineToArgvW expects)
  bool no_window = false;              // CREATE_NO_WINDOW (0x08000000)
  bool capture_output = true;          // pipes for standard output and error
  // Longest wait for the end of the process; none waits as long as it runs.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessOutput {
  int64_t exit_code = 0;  // GetExitCodeProcess
  std::string stdout_bytes;
  std::string stderr_bytes;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Starts the program, waits until it has ended and returns its exit code and captured output. Fails with
  // the system's error when the program cannot be started (not found, access denied), and with
  // kErrorTimeout when it was ended at the request's time limit.
  virtual OsResult<ProcessOutput> run(const ProcessRequest& request) = 0;
};

}  // namespace vellorand::platform
