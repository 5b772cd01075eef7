// The single instance between two processes, a console stop and the end of the session ending a child
// the way SIGTERM does, and the restart starting a new process with the same arguments.
// Beyond Wine: a pipe client of another user or logon session (the pipe's own-user-only descriptor and
// the refusal of remote clients) cannot be played here, one user and one session being all Wine has.
#include <windows.h>
// after windows.h, which it builds on
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "base/json_io.h"
#include "base/native_file.h"
#include "platform/command_line.h"
#include "platform/win32/handles.h"
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
#include "ported/handover_inbox.h"
#include "process_pieces.h"
#include "runtime_paths/dev_identity.h"
#include "shell/relaunch.h"
#include "shell/single_instance.h"
#include "shell/stop_requests.h"
#include "test_files.h"
#include "wine_gaps.h"

namespace vellorand::platform::win32::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHandOverMode = "--single-instance";
constexpr const char* kStopMode = "--stop-child";
constexpr const char* kRestartMode = "--restart-child";
const std::vector<std::string> kHandedArgs = {"vellorand", "--autostart", "profil de Zoë ✓"};
const std::string kHandedCwd = "C:\\Users\\zoë\\dossier à blanc";

std::string own_path() {
  return runtime_paths::executable_path().value();
}

void append_line(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << line << "\n";
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// 0 handed over, 1 became the instance, 2 failed.
int hand_over_child(const std::string& identifier) {
  auto acquired =
      shell::SingleInstance::acquire({identifier, std::nullopt, kHandedArgs, kHandedCwd}, nullptr);
  if (!acquired.ok()) std::fprintf(stderr, "%s\n", acquired.error().c_str());
  return !acquired.ok() ? 2 : acquired.value() ? 1 : 0;
}

// Writes "ready" once listening; on a stop request writes "clean" (standing in for the interrupted-upload
// row) and exits 0; 3 when no request came. With a console event named, it raises that event on its own
// console (it was started with one of its own), so that the system calls the handler as it does for a
// key press; 4, with the system's error in "gap", when the event cannot be raised.
int stop_child(const fs::path& folder, const std::string& event_name) {
  UniqueHandle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE event = stopped.get();
  auto listener = shell::StopRequests::listen([event] { SetEvent(event); });
  append_line(folder / "ready", "ready");
  if (event_name == "ctrl-c" || event_name == "ctrl-break") {
    if (!GenerateConsoleCtrlEvent(event_name == "ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0)) {
      append_line(folder / "gap", std::to_string(GetLastError()));
      return 4;
    }
  }
  if (WaitForSingleObject(event, 60000) != WAIT_OBJECT_0) return 3;
  append_line(folder / "clean", "clean");
  listener.reset();
  return 0;
}

// Records its arguments and its role, then, in the first generation only, releases the instance and
// starts the program again with the same arguments.
int restart_child(const fs::path& folder) {
  const fs::path runs = folder / "runs";
  const bool first = !fs::exists(runs);
  auto instance = shell::SingleInstance::acquire(
      {"restart-" + narrow(folder.filename().wstring()), std::nullopt, {}, ""}, nullptr);
  const std::vector<std::string> args = runtime_paths::native_process_args();
  const std::string role = !instance.ok() ? "failed" : instance.value() ? "primary" : "handed-over";
  json::Json record = {{"pid", GetCurrentProcessId()},
                       {"role", role},
                       {"args", std::vector<std::string>(args.begin() + 1, args.end())}};
  append_line(runs, json::to_text(record));
  if (!first) return 0;
  instance = Err{std::string("released")};  // the new process must find the instance free
  auto started = shell::relaunch_self(args);
  if (!started.ok()) append_line(runs, started.error());
  return started.ok() ? 0 : 2;
}

struct Child {
  UniqueHandle process;
  DWORD id = 0;
  // Waits for its end: its exit code, or none at the limit (it is then ended).
  std::optional<DWORD> exit_code(DWORD limit_ms = 20000) {
    if (WaitForSingleObject(process.get(), limit_ms) != WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 99);
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
};

// This program again; with `own_console`, on a console of its own.
Child start_child(const std::vector<std::string>& args, bool own_console = false) {
  const auto line = wide(*windows_command_line(own_path(), args));
  std::wstring writable = *line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  Child child;
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, own_console ? CREATE_NEW_CONSOLE : 0,
                      nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return child;
  }
  CloseHandle(info.hThread);
  *child.process.out() = info.hProcess;
  child.id = info.dwProcessId;
  return child;
}

std::string unique_identifier(const char* what) {
  return std::string("com.vellorand.desktop.test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

TEST(Win32SingleInstance, ASecondProcessHandsItsArgumentsToTheFirstAndEnds) {
  const std::string identifier = unique_identifier("handover");
  vellorand::testing::HandOverInbox inbox;
  auto first =
      shell::SingleInstance::acquire({identifier, std::nullopt, {"vellorand"}, "C:\\"}, inbox.handler());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);

  EXPECT_EQ(start_child({kHandOverMode, identifier}).exit_code(), 0u);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.args(), kHandedArgs);
  EXPECT_EQ(inbox.cwd(), kHandedCwd);
  // Another identifier (a development profile) runs beside it.
  EXPECT_EQ(start_child({kHandOverMode, identifier + ".dev"}).exit_code(), 1u);

  // Once the first has gone, the next start becomes the instance: nothing of it stays behind.
  first = Err{std::string("ended")};
  EXPECT_EQ(start_child({kHandOverMode, identifier}).exit_code(), 1u);
}

TEST(Win32SingleInstance, AMalformedOrOversizedMessageIsRefusedAndTheListenerGoesOn) {
  const std::string identifier = unique_identifier("refusal");
  vellorand::testing::HandOverInbox inbox;
  auto first = shell::SingleInstance::acquire({identifier, std::nullopt, {}, ""}, inbox.handler());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);

  const std::wstring pipe_name = *wide(first.value()->address());

  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"not JSON", "hello\n"},
      {"args not texts", "{\"args\": [1], \"cwd\": \"C:\\\\\"}\n"},
      {"no newline within the bound", std::string(shell::handover::kMaxMessage + 10, 'x')},
  };
  for (const auto& c : cases) {
    UniqueHandle pipe(
        CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) {
      pipe.release();
      ASSERT_TRUE(WaitNamedPipeW(pipe_name.c_str(), 5000)) << c.name;
      *pipe.out() =
          CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE) << c.name << ": " << GetLastError();
    DWORD written = 0;
    WriteFile(pipe.get(), c.sent.data(), static_cast<DWORD>(c.sent.size()), &written, nullptr);
    // No confirmation: the listener drops the connection instead.
    char answer[8];
    DWORD read = 0;
    const BOOL got = ReadFile(pipe.get(), answer, sizeof answer, &read, nullptr);
    EXPECT_TRUE(!got || read == 0) << c.name << ": answered " << std::string(answer, read);
  }
  EXPECT_EQ(inbox.count(), 0);
  // A well-formed start is still heard.
  EXPECT_EQ(start_child({kHandOverMode, identifier}).exit_code(), 0u);
  EXPECT_TRUE(inbox.wait_for(1));
}

// Clients that connect to the pipe and never write (another program of the user's, hung or hostile) take
// an instance each for a moment only: they are all connected at once, a real start is handed over while
// they stay silent, and each is dropped soon after.
TEST(Win32SingleInstance, SilentClientsHoldNoRealStartUp) {
  const std::string identifier = unique_identifier("silent");
  vellorand::testing::HandOverInbox inbox;
  auto first = shell::SingleInstance::acquire({identifier, std::nullopt, {}, ""}, inbox.handler());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);
  const std::wstring pipe_name = *wide(first.value()->address());

  std::vector<UniqueHandle> silent;
  auto open_client = [&pipe_name] {
    return CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  };
  for (int i = 0; i < 4; ++i) {
    HANDLE opened = open_client();
    // A moment, far below how long the listener once gave each client.
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
        WaitNamedPipeW(pipe_name.c_str(), 300))
      opened = open_client();
    ASSERT_NE(opened, INVALID_HANDLE_VALUE) << "silent client " << i << ": " << GetLastError();
    silent.emplace_back(opened);
  }

  EXPECT_EQ(start_child({kHandOverMode, identifier}).exit_code(), 0u);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.args(), kHandedArgs);

  for (std::size_t i = 0; i < silent.size(); ++i) {
    const HANDLE pipe = silent[i].get();
    EXPECT_TRUE(eventually([pipe] { return !PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr); }))
        << "silent client " << i << " is still connected";
  }
  // A second start after them is heard as well.
  EXPECT_EQ(start_child({kHandOverMode, identifier}).exit_code(), 0u);
  EXPECT_TRUE(inbox.wait_for(2));
}

// The update's partial packages: a file some process holds open (a download running in another
// instance) is never removed by the start-up clean-up; once closed, it is.
TEST(Win32FilesInUse, AFileHeldOpenIsNotRemovedOnceClosedItIs) {
  TempFolder folder(L"-in-use");
  const fs::path file = folder.path() / L"vellorand-update-é.part";
  std::ofstream(file, std::ios::binary) << "MZ";
  int held = open_file(file, FileOpen::read);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(hold_in_use(held));
  EXPECT_TRUE(remove_unless_in_use(file)) << "removed while held";
  EXPECT_TRUE(fs::exists(file));
  { FileDescriptor closing(held); }
  EXPECT_FALSE(remove_unless_in_use(file));
  EXPECT_FALSE(fs::exists(file));
}

// The top-level window of process `id`: the stop listener's hidden one.
HWND window_of(DWORD id) {
  struct Search {
    DWORD id;
    HWND found;
  } search{id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->id) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Stops a child listening for stop requests by `event`; the system's error when the event could not be
// raised, else the outcome is checked here.
std::optional<std::string> stop_a_child(const std::string& event) {
  TempFolder folder(L"stop");
  // A window message: the session's end, or WM_CLOSE as taskkill without /F sends it.
  const bool console = event != "session-end" && event != "close";
  Child child = start_child({kStopMode, narrow(folder.path().wstring()), event}, console);
  EXPECT_TRUE(eventually([&] { return fs::exists(folder.path() / "ready"); })) << event;
  if (event == "close") {
    HWND window = nullptr;
    EXPECT_TRUE(eventually([&] { return (window = window_of(child.id)) != nullptr; })) << event;
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (!console) {
    HWND window = nullptr;
    EXPECT_TRUE(eventually([&] { return (window = window_of(child.id)) != nullptr; })) << event;
    DWORD_PTR may_end = 0;
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                    &may_end));
    EXPECT_EQ(may_end, static_cast<DWORD_PTR>(TRUE));
    PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  }
  const auto code = child.exit_code();
  if (code == 4u) {
    const auto error = read_lines(folder.path() / "gap");
    return event + ": error " + (error.empty() ? "?" : error[0]);
  }
  EXPECT_EQ(code, 0u) << event;
  EXPECT_TRUE(fs::exists(folder.path() / "clean")) << event;
  return std::nullopt;
}

TEST(Win32StopRequests, TheSessionsEndACloseMessageOrCtrlCStopsAChildAfterItsCleanUp) {
  for (const char* event : {"session-end", "close", "ctrl-c"}) {
    const auto not_raised = stop_a_child(event);
    WINE_GAP_IF(not_raised.has_value(), "GenerateConsoleCtrlEvent", not_raised.value_or(""));
  }
}

// Wine 8 refuses to raise Ctrl+Break on a console (ERROR_INVALID_HANDLE): a gap of its own, apart from
// the cases above.
TEST(Win32StopRequests, CtrlBreakStopsAChildAfterItsCleanUp) {
  const auto not_raised = stop_a_child("ctrl-break");
  WINE_GAP_IF(not_raised.has_value(), "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT)", not_raised.value_or(""));
}

TEST(Win32Restart, TheNewProcessHasTheSameArgumentsAndTakesTheInstanceOver) {
  TempFolder folder(L"restart dictée ✓");
  const std::vector<std::string> extra = {"profil de Zoë", "", "say \"ça\"", "C:\\dossier à blanc\\"};
  std::vector<std::string> args = {kRestartMode, narrow(folder.path().wstring())};
  args.insert(args.end(), extra.begin(), extra.end());
  EXPECT_EQ(start_child(args).exit_code(), 0u);
  const fs::path runs = folder.path() / "runs";
  ASSERT_TRUE(eventually([&] { return read_lines(runs).size() >= 2; }));
  // The second generation may still be writing: let it end before the folder goes.
  std::this_thread::sleep_for(200ms);
  const auto lines = read_lines(runs);
  ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
  const auto first = json::parse_strict(lines[0]);
  const auto second = json::parse_strict(lines[1]);
  EXPECT_EQ(first.at("role"), "primary");
  EXPECT_EQ(second.at("role"), "primary");
  EXPECT_NE(first.at("pid"), second.at("pid"));
  EXPECT_EQ(first.at("args"), second.at("args"));
  EXPECT_EQ(second.at("args").get<std::vector<std::string>>(), args);
}

}  // namespace

std::optional<int> run_process_piece_child() {
  const std::vector<std::string> args = runtime_paths::native_process_args();
  if (args.size() < 3) return std::nullopt;
  const fs::path folder(*wide(args[2]));
  if (args[1] == kHandOverMode) return hand_over_child(args[2]);
  if (args[1] == kStopMode) return stop_child(folder, args.size() > 3 ? args[3] : "");
  if (args[1] == kRestartMode) return restart_child(folder);
  return std::nullopt;
}

}  // namespace vellorand::platform::win32::testing
