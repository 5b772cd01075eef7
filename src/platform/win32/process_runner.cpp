#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/win32/process_start.h"
#include "platform/win32/system.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::platform::win32 {

std::string system_program(std::string_view name) {
  struct Known {
    std::string_view name;
    bool in_system_folder;  // else the Windows folder
    const wchar_t* path;    // below that folder
  };
  static constexpr Known kKnown[] = {
      {"powershell.exe", true, L"\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"explorer", false, L"\\explorer.exe"},
      {"rundll32", true, L"\\rundll32.exe"},
  };
  for (const Known& known : kKnown) {
    if (name != known.name) continue;
    wchar_t folder[MAX_PATH];
    const UINT length = known.in_system_folder ? GetSystemDirectoryW(folder, MAX_PATH)
                                               : GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) break;
    return narrow(std::wstring(folder, length) + known.path);
  }
  return std::string(name);
}

namespace {

// An inheritable handle for the child and a private one for us.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

OsResult<Pipe> make_output_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(pipe.read.out(), pipe.write.out(), &inherit, 0)) return last_error();
  if (!SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0)) return last_error();
  return pipe;
}

// A job that ends every process in it when it is closed (or when we end it).
OsResult<UniqueHandle> make_kill_on_close_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return last_error();
  }
  return job;
}

// The wait for the end of the process: the request's limit, or none.
DWORD wait_milliseconds(const std::optional<std::chrono::milliseconds>& limit) {
  if (!limit) return INFINITE;
  const auto count = std::max<int64_t>(limit->count(), 0);
  return static_cast<DWORD>(std::min<int64_t>(count, INFINITE - 1));
}

// Reads until the last writer has closed its end.
void drain(HANDLE pipe, std::string& out) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
}

}  // namespace

OsResult<StartedProcess> start_process(const std::wstring& command_line, bool no_window,
                                       const ChildStdio& stdio, HANDLE job, const BeforeRun& before_run) {
  std::vector<HANDLE> inherited;
  for (HANDLE h : {stdio.input, stdio.output, stdio.error}) {
    if (h != nullptr) inherited.push_back(h);
  }
  // Only our three handles go to the child: a pipe end inherited by a program started at the same time on
  // another thread would keep that pipe open until the other program ends.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attribute_memory(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  const bool has_list = !inherited.empty();
  if (has_list) {
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return last_error();
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const OsError error = last_error();
      DeleteProcThreadAttributeList(attributes);
      return error;
    }
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  if (has_list) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdio.input;
    startup.StartupInfo.hStdOutput = stdio.output;
    startup.StartupInfo.hStdError = stdio.error;
    startup.lpAttributeList = attributes;
  }
  std::wstring line = command_line;  // CreateProcessW may write into its command line
  PROCESS_INFORMATION info{};
  const bool suspended = job != nullptr || before_run;
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (no_window ? CREATE_NO_WINDOW : 0) |
                      (has_list ? EXTENDED_STARTUPINFO_PRESENT : 0) | (suspended ? CREATE_SUSPENDED : 0);
  const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, has_list ? TRUE : FALSE, flags,
                                      nullptr, nullptr, &startup.StartupInfo, &info);
  const OsError error = created ? OsError{} : last_error();
  if (has_list) DeleteProcThreadAttributeList(attributes);
  if (!created) return error;
  StartedProcess started;
  *started.process.out() = info.hProcess;
  *started.thread.out() = info.hThread;
  if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) {
    const OsError refused = last_error();
    TerminateProcess(info.hProcess, 1);
    return refused;
  }
  if (before_run) {
    if (const OsStatus done = before_run(info.hProcess); !done) {
      TerminateProcess(info.hProcess, 1);
      return done.error();
    }
  }
  if (suspended && ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    const OsError stuck = last_error();
    TerminateProcess(info.hProcess, 1);
    return stuck;
  }
  return started;
}

OsResult<ProcessOutput> Win32ProcessRunner::run(const ProcessRequest& request) {
  const auto line = windows_command_line(system_program(request.program), request.arguments);
  if (!line) return win32_error(kErrorInvalidParameter);
  const auto wide_line = wide(*line);
  if (!wide_line) return win32_error(kErrorNoUnicodeTranslation);

  ProcessOutput output;
  Pipe out;
  Pipe err;
  UniqueHandle input;
  ChildStdio stdio;
  if (request.capture_output) {
    auto made_out = make_output_pipe();
    if (!made_out) return made_out.error();
    out = std::move(made_out).value();
    auto made_err = make_output_pipe();
    if (!made_err) return made_err.error();
    err = std::move(made_err).value();
    // The child reads an empty input rather than waiting on ours.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    *input.out() = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    if (input.get() == INVALID_HANDLE_VALUE) {
      input.release();
      return last_error();
    }
    stdio = ChildStdio{input.get(), out.write.get(), err.write.get()};
  }

  // The helper and everything it starts live in one job: a program the helper started inherits the pipes
  // and would keep the reads below going after the helper itself has ended.
  auto job = make_kill_on_close_job();
  if (!job) return job.error();
  auto started = start_process(*wide_line, request.no_window, stdio, job.value().get());
  // Our copies of the child's ends go now, so the reads below end when the child's do.
  out.write.reset();
  err.write.reset();
  input.reset();
  if (!started) return started.error();
  const HANDLE process = started.value().process.get();

  std::thread error_reader;
  if (request.capture_output) {
    error_reader = std::thread([&] { drain(err.read.get(), output.stderr_bytes); });
  }
  std::thread output_reader;
  if (request.capture_output) {
    output_reader = std::thread([&] { drain(out.read.get(), output.stdout_bytes); });
  }
  const bool timed_out = WaitForSingleObject(process, wait_milliseconds(request.time_limit)) == WAIT_TIMEOUT;
  // At the limit the whole job ends; after a normal end, whatever the helper left running in it ends too,
  // so that no grandchild holds the pipes open: the reads end once the job's last process has gone.
  TerminateJobObject(job.value().get(), 1);
  WaitForSingleObject(process, INFINITE);
  if (output_reader.joinable()) output_reader.join();
  if (error_reader.joinable()) error_reader.join();
  if (timed_out) return win32_error(kErrorTimeout);

  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return last_error();
  output.exit_code = static_cast<int64_t>(code);
  return output;
}

}  // namespace vellorand::platform::win32
