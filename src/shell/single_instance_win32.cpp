// windows.h first: sddl.h and aclapi.h rely on its declarations.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "shell/single_instance.h"

namespace vellorand::shell {

namespace {

using platform::win32::last_error;
using platform::win32::UniqueHandle;

// Pipe names are at most 256 characters, "\\.\pipe\" included.
constexpr std::size_t kMaxPipeName = 256;
constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
constexpr std::size_t kPipeBuffer = 4096;
// Later starts are served on several instances of the pipe at once, each a thread of its own, and each
// client only for a moment: a start writes its line as soon as it is connected, so a client that connects
// and stays silent (or never closes) is dropped quickly and holds no real start up.
constexpr DWORD kPipeInstances = 4;
constexpr int kClientDeadlineMs = 2000;

std::string failure(const char* what) {
  return std::string(what) + ": " + last_error().message;
}

// Frees what the security functions allocated with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

struct User {
  std::vector<unsigned char> token_user;  // TOKEN_USER and the SID it points into
  std::wstring sid_text;
  DWORD session = 0;
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid; }
};

Result<User> current_user() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))
    return Err{failure("OpenProcessToken")};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  User user;
  user.token_user.resize(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.token_user.data(), size, &size))
    return Err{failure("GetTokenInformation")};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user.sid(), &text)) return Err{failure("ConvertSidToStringSidW")};
  LocalPtr<wchar_t> owned_text(text);
  user.sid_text = text;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &user.session))
    return Err{failure("ProcessIdToSessionId")};
  return user;
}

struct Names {
  std::wstring mutex;
  std::wstring pipe;
};

// Per user and per session: the mutex lives in the session's own namespace already, the pipe namespace
// is the machine's, so the pipe's name carries both.
Names names_for(const std::string& identifier, const User& user) {
  const std::wstring suffix = L"-" + user.sid_text + L"-" + std::to_wstring(user.session);
  const std::size_t room = kMaxPipeName - kPipePrefix.size() - suffix.size();
  const std::wstring base = *platform::win32::wide(handover::safe_name(identifier, room));
  return {L"Local\\" + base + suffix, std::wstring(kPipePrefix) + base + suffix};
}

// Owned by the user, whose only entry grants the user everything: nobody else may connect or create
// another instance of the pipe.
Result<LocalPtr<void>> private_descriptor(const User& user) {
  const std::wstring sddl = L"O:" + user.sid_text + L"D:P(A;;GA;;;" + user.sid_text + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return Err{failure("ConvertStringSecurityDescriptorToSecurityDescriptorW")};
  }
  return LocalPtr<void>(descriptor);
}

// One overlapped transfer, ended at `timeout_ms` or when `stop` is set: the bytes moved, or none.
std::optional<DWORD> transfer(HANDLE pipe, bool reading, void* data, DWORD size, int timeout_ms,
                              HANDLE stop) {
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return std::nullopt;
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.get();
  const BOOL started = reading ? ReadFile(pipe, data, size, nullptr, &overlapped)
                               : WriteFile(pipe, data, size, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  const HANDLE waits[2] = {done.get(), stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    CancelIoEx(pipe, &overlapped);
  DWORD moved = 0;
  if (!GetOverlappedResult(pipe, &overlapped, &moved, TRUE)) return std::nullopt;
  return moved;
}

bool write_all(HANDLE pipe, std::string data, HANDLE stop) {
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = transfer(pipe, false, data.data() + done, static_cast<DWORD>(data.size() - done),
                      handover::kAnswerTimeoutMs, stop);
    if (!n || *n == 0) return false;
    done += *n;
  }
  return true;
}

// Reads up to the first newline, within the time and the message bound.
std::optional<std::string> read_line(HANDLE pipe, HANDLE stop, int timeout_ms = handover::kAnswerTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string data;
  char buf[kPipeBuffer];
  while (data.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto n = transfer(pipe, true, buf, sizeof buf, static_cast<int>(left.count()), stop);
    if (!n || *n == 0) return std::nullopt;
    data.append(buf, *n);
    if (data.size() > handover::kMaxMessage) return std::nullopt;
  }
  return data.substr(0, data.find('\n'));
}

// A pipe of that name made by anyone but this user (who could have created it before us, the pipe
// namespace being the machine's) must not receive our arguments.
Result<void> check_owner(HANDLE pipe, const User& user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                       nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS)
    return Err{"cannot read the owner of the running instance's pipe: " +
               platform::win32::win32_error(status).message};
  LocalPtr<void> owned(descriptor);
  if (owner == nullptr || !EqualSid(owner, user.sid()))
    return Err{"the running instance's pipe belongs to another user"};
  return {};
}

// Hands the arguments to the running instance; done once it confirmed.
Result<void> hand_over(const std::wstring& pipe_name, const User& user,
                       const SingleInstance::Options& options) {
  const std::string text = handover::encode(options.args, options.cwd);
  // The running instance may still be between taking the mutex and creating the pipe, or busy with
  // another start: try for a while.
  std::string last_error_text;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Identification only: the instance may learn who we are but never act as us.
    UniqueHandle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                  nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) {
      pipe.release();
      const DWORD error = GetLastError();
      last_error_text = platform::win32::win32_error(error).message;
      if (error == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(pipe_name.c_str(), 100);
      } else if (error == ERROR_FILE_NOT_FOUND) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        return Err{"cannot reach the running instance: " + last_error_text};
      }
      continue;
    }
    if (auto owned = check_owner(pipe.get(), user); !owned.ok()) return owned;
    // The running instance brings its window to the front for this start: without this leave, Windows'
    // foreground lock keeps that window behind the one the user started us from.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &server)) AllowSetForegroundWindow(server);
    const bool sent = write_all(pipe.get(), text, nullptr);
    const auto ack = sent ? read_line(pipe.get(), nullptr) : std::nullopt;
    if (ack && *ack + "\n" == handover::kAcknowledgement) return {};
    return Err{"the running instance did not confirm the hand-over"};
  }
  return Err{"the running instance does not answer (" + last_error_text + ")"};
}

}  // namespace

// The mutex and the pipe's instances, each with the thread that answers later starts on it; `stop` ends
// them. The handler hears one start at a time.
struct SingleInstance::Native {
  Native(UniqueHandle mutex_handle, std::vector<UniqueHandle> pipe_handles, std::wstring name,
         UniqueHandle stop_event, Handler on_start)
      : mutex(std::move(mutex_handle)),
        pipes(std::move(pipe_handles)),
        pipe_name(std::move(name)),
        stop(std::move(stop_event)),
        handler(std::move(on_start)) {
    for (const UniqueHandle& pipe : pipes) {
      listeners.emplace_back([this, handle = pipe.get()] {
        panic::run_guarded("single-instance listener", [this, handle] { serve(handle); });
      });
    }
  }

  ~Native() {
    SetEvent(stop.get());
    for (std::thread& listener : listeners) listener.join();
  }

  // Waits for a client; false when stopping or the pipe failed.
  bool connect(HANDLE pipe) {
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) {
      log::get("app_lib::shell")
          ->error("Single instance: the pipe stopped listening: {}",
                  platform::win32::win32_error(error).message);
      return false;
    }
    const HANDLE waits[2] = {done.get(), stop.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
    DWORD unused = 0;
    return GetOverlappedResult(pipe, &overlapped, &unused, TRUE) != FALSE;
  }

  void serve(HANDLE pipe) {
    while (WaitForSingleObject(stop.get(), 0) != WAIT_OBJECT_0) {
      if (!connect(pipe)) {
        if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
        // A client that went before we saw it: make the pipe ready for the next one.
        DisconnectNamedPipe(pipe);
        continue;
      }
      answer(pipe);
      DisconnectNamedPipe(pipe);
    }
  }

  void answer(HANDLE pipe) {
    auto message = handover::accept(read_line(pipe, stop.get(), kClientDeadlineMs));
    if (!message) return;
    if (!write_all(pipe, std::string(handover::kAcknowledgement), stop.get())) return;
    // Disconnecting drops what the client has not read yet: wait until it closed its end.
    char rest = 0;
    (void)transfer(pipe, true, &rest, 1, kClientDeadlineMs, stop.get());
    std::lock_guard lock(handler_mutex);
    if (handler) handler(message->args, message->cwd);
  }

  // Released in the reverse order: the pipe goes before the mutex, so a later start that still sees the
  // mutex finds the pipe gone and keeps trying rather than talking to a listener that left.
  UniqueHandle mutex;
  std::vector<UniqueHandle> pipes;
  std::wstring pipe_name;
  UniqueHandle stop;
  std::mutex handler_mutex;
  Handler handler;
  std::vector<std::thread> listeners;
};

Result<std::filesystem::path> default_runtime_dir() {
  return Err{"no runtime folder on Windows: the single instance is named after the user and session"};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const Options& options, Handler handler) {
  auto user = current_user();
  if (!user.ok()) return Err{user.error()};
  const Names names = names_for(options.identifier, user.value());

  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, names.mutex.c_str()));
  const DWORD mutex_error = GetLastError();
  // Access denied: it exists, made by an instance of this user with other rights (elevated).
  if (!mutex && mutex_error != ERROR_ACCESS_DENIED)
    return Err{"cannot create the single-instance mutex: " +
               platform::win32::win32_error(mutex_error).message};
  if (!mutex || mutex_error == ERROR_ALREADY_EXISTS) {
    auto handed = hand_over(names.pipe, user.value(), options);
    if (!handed.ok()) return Err{handed.error()};
    return std::unique_ptr<SingleInstance>();
  }

  auto descriptor = private_descriptor(user.value());
  if (!descriptor.ok()) return Err{descriptor.error()};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.value().get(), FALSE};
  // The first instance of the name (else someone else holds it), then the others; local clients only.
  std::vector<UniqueHandle> pipes;
  for (DWORD i = 0; i < kPipeInstances; ++i) {
    const DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    UniqueHandle pipe(
        CreateNamedPipeW(names.pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         kPipeInstances, kPipeBuffer, kPipeBuffer, 0, &attributes));
    if (pipe.get() == INVALID_HANDLE_VALUE) {
      pipe.release();
      return Err{"cannot create the single-instance pipe " + platform::win32::narrow(names.pipe) + ": " +
                 last_error().message};
    }
    pipes.push_back(std::move(pipe));
  }
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return Err{failure("CreateEventW")};
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::make_unique<Native>(
      std::move(mutex), std::move(pipes), names.pipe, std::move(stop), std::move(handler))));
}

SingleInstance::SingleInstance(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::address() const {
  return platform::win32::narrow(native_->pipe_name);
}

}  // namespace vellorand::shell
