#include <unistd.h>

#include <cerrno>

#include "shell/socket_io.h"

namespace vellorand::shell {

std::optional<std::chrono::milliseconds> accept_wait_limit() {
  return std::nullopt;
}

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

long receive_some(Socket socket, char* into, std::size_t size, bool peek) {
  ssize_t got = 0;
  do {
    got = ::recv(socket, into, size, peek ? MSG_PEEK : 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

void shutdown_socket(Socket socket) {
  ::shutdown(socket, SHUT_RDWR);
}

void shutdown_and_close(Socket socket) {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}
}  // namespace vellorand::shell
