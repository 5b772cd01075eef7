#include "platform/linux/xdg_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/errno_error.h"

extern char** environ;

namespace vellorand::platform::linux_host {

namespace {

namespace fs = std::filesystem;

// A file descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return {};
  return {Fd(fds[0]), Fd(fds[1])};
}

std::int64_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads what is there; false once the pipe has reached its end (or failed).
bool drain(const Fd& fd) {
  std::array<char, 65536> buffer{};
  const auto n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n > 0) return true;
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Polls the open pipes for at most timeout_ms, draining what arrives; a pipe at its end is closed.
void drain_for(std::array<Fd*, 2> pipes, int timeout_ms) {
  std::vector<pollfd> polled;
  std::vector<Fd*> owners;
  for (Fd* fd : pipes) {
    if (!fd->open()) continue;
    polled.push_back({fd->get(), POLLIN, 0});
    owners.push_back(fd);
  }
  if (polled.empty()) {
    ::poll(nullptr, 0, timeout_ms);
    return;
  }
  if (::poll(polled.data(), polled.size(), timeout_ms) <= 0) return;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents == 0) continue;
    if (!drain(*owners[i])) owners[i]->reset();
  }
}

// What outlives the wait: a child not yet reaped and pipes a program it started may still hold. A thread
// of its own keeps draining them (a writer to a closed pipe would be killed) and reaps the child.
void hand_over(pid_t pid, Fd out, Fd err) {
  if (pid <= 0 && !out.open() && !err.open()) return;
  std::thread([pid, out = std::move(out), err = std::move(err)]() mutable {
    while (out.open() || err.open()) drain_for({&out, &err}, 1000);
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

// Starts the program with one argument; output to the pipes given, or to the null device.
OsResult<pid_t> spawn(const std::string& program, const std::string& argument, const Fd* out, const Fd* err) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out != nullptr && err != nullptr) {
    posix_spawn_file_actions_adddup2(actions.get(), out->get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err->get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                             nullptr};
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (started != 0) return errno_error(started);
  return pid;
}

std::string absolute_text(const fs::path& path) {
  std::error_code ec;
  auto absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

}  // namespace

OsResult<OpenOutcome> XdgOpener::run(const std::string& argument) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  if (!out.read.open() || !err.read.open()) return errno_error(errno);
  auto started = spawn(options_.program, argument, &out.write, &err.write);
  out.write.reset();
  err.write.reset();
  if (!started.ok()) return started.error();
  pid_t pid = started.value();

  const auto deadline = std::chrono::steady_clock::now() + options_.wait_limit;
  std::optional<std::int64_t> exit_code;
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      exit_code = exit_code_of(status);
      pid = 0;
      break;
    }
    if (reaped < 0 && errno != EINTR) {
      pid = 0;  // nothing left to wait for
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    drain_for({&out.read, &err.read}, static_cast<int>(std::min<std::int64_t>(left.count(), 10)));
  }
  hand_over(pid, std::move(out.read), std::move(err.read));
  return OpenOutcome{exit_code};
}

OsResult<OpenOutcome> XdgOpener::open_url(std::string_view url) {
  return run(std::string(url));
}

OsResult<OpenOutcome> XdgOpener::open_folder(const fs::path& folder) {
  return run(absolute_text(folder));
}

OsResult<OpenOutcome> XdgOpener::reveal(const fs::path& path) {
  return run(fs::path(absolute_text(path)).parent_path().string());
}

OsStatus XdgOpener::open_file(const fs::path& file) {
  auto started = spawn(options_.program, absolute_text(file), nullptr, nullptr);
  if (!started.ok()) return started.error();
  hand_over(started.value(), Fd(), Fd());
  return {};
}

}  // namespace vellorand::platform::linux_host
