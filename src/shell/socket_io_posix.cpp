#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "shell/socket_io.h"

namespace vellorand::shell {

void start_sockets() {}

int poll_socket(Socket socket, short events, int timeout_ms) {
  pollfd p{socket, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

long send_some(Socket socket, const char* data, std::size_t size) {
  ssize_t sent = 0;
  do {
    sent = ::send(socket, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

long send_two(Socket socket, const char* first, std::size_t first_size, const char* second,
              std::size_t second_size) {
  iovec parts[2] = {{const_cast<char*>(first), first_size}, {const_cast<char*>(second), second_size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

long receive_some(Socket socket, char* into, std::size_t size, bool peek) {
  ssize_t got = 0;
  do {
    got = ::recv(socket, into, size, peek ? MSG_PEEK : 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

void shutdown_socket(Socket socket) {
  ::shutdown(socket, SHUT_RDWR);
}

void shutdown_and_close(Socket socket) {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

// Linux ends an accept() blocked on a listening socket that is shut down (EINVAL), and fails one that
// starts after it: nothing to wait on besides the socket.
struct ConnectionListener::Wait {};

ConnectionListener::ConnectionListener(Socket listening, std::unique_ptr<Wait> wait)
    : listening_(listening), wait_(std::move(wait)) {}

ConnectionListener::~ConnectionListener() = default;

Result<std::unique_ptr<ConnectionListener>> ConnectionListener::open(Socket listening) {
  return std::unique_ptr<ConnectionListener>(new ConnectionListener(listening, std::make_unique<Wait>()));
}

std::optional<Socket> ConnectionListener::next() {
  while (!stopped_) {
    const int sock = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock >= 0) {
      backoff_.after_success();
      return sock;
    }
    const auto wait = backoff_.after_failure(last_accept_failure());
    if (stopped_ || !wait) break;
    if (wait->count() > 0) std::this_thread::sleep_for(*wait);
  }
  backoff_.finish();
  return std::nullopt;
}

AcceptFailure last_accept_failure() {
  if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return AcceptFailure::Passing;
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
    return AcceptFailure::NoDescriptors;
  return AcceptFailure::Lasting;
}

void ConnectionListener::stop() {
  stopped_ = true;
  ::shutdown(listening_, SHUT_RDWR);
}

}  // namespace vellorand::shell
