/*
 * Claims a per-user instance with an exclusive flock and passes a later start's arguments to the
 * holder over a Unix socket. acquire() settles the folder and names, then either wins the lock and
 * builds a Native, whose thread runs serve() and answer(), or loses it and calls hand_over() as
 * the client. Both sides exchange newline-ended lines through write_all() and read_line(). The
 * lock decides ownership, so the socket file is removed or bound only while it is held.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/env.h"
#include "base/log.h"
#include "base/panic.h"
#include "shell/single_instance.h"

namespace vellorand::shell {

namespace {

using handover::kAnswerTimeoutMs;
using handover::kMaxMessage;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The folder must be ours and closed to others, or another user could stand in for the instance.
Result<void> check_private_dir(const std::filesystem::path& dir) {
  // lstat judges a symbolic link itself, which then fails the directory test, and not the folder
  // it points to.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Err{errno_text(("cannot inspect " + dir.string()).c_str())};
  // Any group or other permission bit fails: 0700 & 077 is 0, while 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Err{dir.string() + " is not a private folder of this user"};
  }
  return {};
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // An equal size is refused too, because the terminating zero needs the last byte of sun_path.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into a false return; without it SIGPIPE could end
    // the process. A short send continues from done.
    auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the first newline, within the deadline.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string data;
  char buf[4096];
  while (data.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    // The bound counts the newline and anything received after it: 65536 bytes pass, 65537 do not.
    if (data.size() > kMaxMessage) return std::nullopt;
  }
  return data.substr(0, data.find('\n'));
}

// Hands the arguments to the running instance; true once it confirmed.
Result<void> hand_over(const std::filesystem::path& socket_path, const SingleInstance::Options& options) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return Err{"socket path too long: " + socket_path.string()};
  const std::string text = handover::encode(options.args, options.cwd);
  // The running instance may still be between taking the lock and listening: try for a while.
  std::string last_error;
  // A hundred attempts 20 ms apart give the lock holder about two seconds to start listening. Only
  // a failed connect is retried, on a fresh socket; once connected the outcome is final, so the
  // message is not sent twice.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err{errno_text("socket")};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(fd, text);
      auto ack = sent ? read_line(fd, kAnswerTimeoutMs) : std::nullopt;
      ::close(fd);
      if (ack && *ack + "\n" == handover::kAcknowledgement) return {};
      return Err{"the running instance did not confirm the hand-over"};
    }
    last_error = errno_text("connect");
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Err{"the running instance does not answer (" + last_error + ")"};
}

}  // namespace

// The lock and the listening socket, and the thread that answers later starts; a pipe wakes it to end.
struct SingleInstance::Native {
  Native(int lock_fd, int listen_fd, std::filesystem::path socket_path, Handler handler)
      : lock_fd(lock_fd),
        listen_fd(listen_fd),
        socket_path(std::move(socket_path)),
        handler(std::move(handler)) {
    // Without a pipe, serve() polls the listening socket alone and ends through the shutdown in
    // the destructor.
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    listener = std::thread([this] { panic::run_guarded("single-instance listener", [this] { serve(); }); });
  }

  // Joins the thread before closing its descriptors, waiting for an answer or handler still
  // running. The handler must therefore not destroy the instance, as the thread cannot join
  // itself. The socket file goes while the lock is still held; unlinked later, it could be the
  // next instance's.
  ~Native() {
    if (wake_pipe[1] >= 0) {
      char c = 1;
      [[maybe_unused]] auto n = ::write(wake_pipe[1], &c, 1);
    }
    ::shutdown(listen_fd, SHUT_RDWR);
    if (listener.joinable()) listener.join();
    ::unlink(socket_path.c_str());
    ::close(listen_fd);
    for (int fd : wake_pipe) {
      if (fd >= 0) ::close(fd);
    }
    ::close(lock_fd);  // releases the lock
  }

  // Answers one connection at a time, so a slow client or handler holds up the next, which waits
  // in the listen backlog.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  void answer(int connection) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      log::get("app_lib::shell")->warn("Single instance: refused a connection from another user");
      return;
    }
    auto message = handover::accept(read_line(connection, kAnswerTimeoutMs));
    if (!message) return;
    // Confirmed before the handler runs, so the later start can end without waiting for it.
    write_all(connection, std::string(handover::kAcknowledgement));
    if (handler) handler(message->args, message->cwd);
  }

  int lock_fd;
  int listen_fd;
  int wake_pipe[2] = {-1, -1};
  std::filesystem::path socket_path;
  Handler handler;
  std::thread listener;
};

// An XDG folder that fails the privacy check is passed over for the temporary one. Two starts meet
// only if they arrive at the same folder.
Result<std::filesystem::path> default_runtime_dir() {
  if (auto xdg = env::env_nonblank("XDG_RUNTIME_DIR")) {
    std::filesystem::path dir(*xdg);
    if (check_private_dir(dir).ok()) return dir;
  }
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vellorand-" + std::to_string(::getuid()));
  // An existing folder is accepted here because the check below still decides whether it is ours.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Err{errno_text(("cannot create " + dir.string()).c_str())};
  auto ok = check_private_dir(dir);
  if (!ok.ok()) return Err{ok.error()};
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const Options& options, Handler handler) {
  std::filesystem::path dir;
  if (options.runtime_dir) {
    dir = *options.runtime_dir;
  } else {
    auto d = default_runtime_dir();
    if (!d.ok()) return Err{d.error()};
    dir = d.value();
  }
  auto name = handover::safe_name(options.identifier, std::string::npos);
  auto socket_path = dir / (name + ".sock");
  sockaddr_un probe{};
  // When the full name overflows sun_path, a limit of 0 switches a non-empty identifier to the
  // hash form. The same folder and identifier lead to the same choice, so both starts agree on the
  // paths.
  if (!fill_address(socket_path, probe)) {
    name = handover::safe_name(options.identifier, 0);
    socket_path = dir / (name + ".sock");
    if (!fill_address(socket_path, probe)) return Err{"runtime folder path too long: " + dir.string()};
  }
  const auto lock_path = dir / (name + ".lock");

  // O_CLOEXEC keeps a program executed from here from inheriting the descriptor, and with it a
  // lock that would outlast this instance.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return Err{errno_text(("cannot open " + lock_path.string()).c_str())};
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK)
      return Err{std::string("cannot lock ") + lock_path.string() + ": " + std::strerror(err)};
    auto handed = hand_over(socket_path, options);
    if (!handed.ok()) return Err{handed.error()};
    return std::unique_ptr<SingleInstance>();
  }

  // We hold the lock: whatever socket file is there was left by an instance that ended.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    ::close(lock_fd);
    return Err{errno_text("socket")};
  }
  sockaddr_un addr{};
  fill_address(socket_path, addr);
  // bind creates the socket file under the umask, so 077 closes it to other users. The mask is
  // process-wide and is put back at once.
  const mode_t old_mask = ::umask(077);
  int bound = ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(listen_fd, 8) != 0) {
    auto text = errno_text(("cannot listen on " + socket_path.string()).c_str());
    ::close(listen_fd);
    ::close(lock_fd);
    return Err{text};
  }
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(std::make_unique<Native>(lock_fd, listen_fd, socket_path, std::move(handler))));
}

SingleInstance::SingleInstance(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// Defined here because destroying native_ needs the complete Native, whose destructor does the
// stopping.
SingleInstance::~SingleInstance() = default;

std::string SingleInstance::address() const {
  return native_->socket_path.string();
}

}  // namespace vellorand::shell
