#include <mutex>

#include "shell/socket_io.h"

namespace vellorand::shell {

// Each wait ends after a second at most, so the server's stop is seen within a second even where closing
// the listening socket does not end a select() on it.
std::optional<std::chrono::milliseconds> accept_wait_limit() {
  return std::chrono::seconds(1);
}

// Winsock stays started for the life of the process: sockets may close during exit.
void start_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int poll_socket(Socket socket, short events, int timeout_ms) {
  WSAPOLLFD p{socket, events, 0};
  return ::WSAPoll(&p, 1, timeout_ms);
}

// Winsock raises no signal on a closed peer and is not interrupted by one.
long send_some(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}

long receive_some(Socket socket, char* into, std::size_t size, bool peek) {
  return ::recv(socket, into, static_cast<int>(size), peek ? MSG_PEEK : 0);
}

void shutdown_socket(Socket socket) {
  ::shutdown(socket, SD_BOTH);
}

void shutdown_and_close(Socket socket) {
  ::shutdown(socket, SD_BOTH);
  ::closesocket(socket);
}

}  // namespace vellorand::shell
