#include <mutex>

#include "shell/socket_io.h"

namespace vellorand::shell {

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

long send_two(Socket socket, const char* first, std::size_t first_size, const char* second,
              std::size_t second_size) {
  WSABUF parts[2] = {{static_cast<ULONG>(first_size), const_cast<char*>(first)},
                     {static_cast<ULONG>(second_size), const_cast<char*>(second)}};
  DWORD sent = 0;
  if (::WSASend(socket, parts, 2, &sent, 0, nullptr, nullptr) != 0) return -1;
  return static_cast<long>(sent);
}

long receive_some(Socket socket, char* into, std::size_t size, bool peek) {
  return ::recv(socket, into, static_cast<int>(size), peek ? MSG_PEEK : 0);
}

bool would_block() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

void shutdown_socket(Socket socket) {
  ::shutdown(socket, SD_BOTH);
}

void shutdown_and_close(Socket socket) {
  ::shutdown(socket, SD_BOTH);
  ::closesocket(socket);
}

// Closing a listening socket is not promised to end a select() or WSAPoll() on it in another thread: the
// wait is on events instead, one the listening socket sets when a connection arrives and one stop() sets.
struct ConnectionListener::Wait {
  WSAEVENT stop = WSA_INVALID_EVENT;
  WSAEVENT accept = WSA_INVALID_EVENT;
  ~Wait() {
    if (stop != WSA_INVALID_EVENT) ::WSACloseEvent(stop);
    if (accept != WSA_INVALID_EVENT) ::WSACloseEvent(accept);
  }
};

ConnectionListener::ConnectionListener(Socket listening, std::unique_ptr<Wait> wait)
    : listening_(listening), wait_(std::move(wait)) {}

// The events outlive every wait: the owner destroys the listener after its last next() has returned.
ConnectionListener::~ConnectionListener() = default;

Result<std::unique_ptr<ConnectionListener>> ConnectionListener::open(Socket listening) {
  auto wait = std::make_unique<Wait>();
  wait->stop = ::WSACreateEvent();
  wait->accept = ::WSACreateEvent();
  if (wait->stop == WSA_INVALID_EVENT || wait->accept == WSA_INVALID_EVENT)
    return Err{"no event to wait for connections on (error " + std::to_string(::WSAGetLastError()) + ")"};
  // Also makes the listening socket, and every socket accepted on it, non-blocking.
  if (::WSAEventSelect(listening, wait->accept, FD_ACCEPT) != 0)
    return Err{"cannot wait for connections (WSAEventSelect error " + std::to_string(::WSAGetLastError()) +
               ")"};
  return std::unique_ptr<ConnectionListener>(new ConnectionListener(listening, std::move(wait)));
}

std::optional<Socket> ConnectionListener::next() {
  WSAEVENT events[2] = {wait_->stop, wait_->accept};
  while (!stopped_) {
    // The lowest signalled index is reported: a stop wins over a waiting connection.
    const DWORD woken = ::WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    if (woken != WSA_WAIT_EVENT_0 + 1) break;
    // Reset before accept(): accept() records FD_ACCEPT again, setting the event, while more connections
    // wait.
    ::WSAResetEvent(wait_->accept);
    const SOCKET sock = ::accept(listening_, nullptr, nullptr);
    if (sock != INVALID_SOCKET) {
      // It came with the listening socket's event selection; it stays non-blocking without it.
      ::WSAEventSelect(sock, nullptr, 0);
      backoff_.after_success();
      return sock;
    }
    const auto wait = backoff_.after_failure(last_accept_failure());
    if (!wait) break;
    // The stop event ends the wait early; the connection that waits sets the accept event again.
    if (wait->count() > 0)
      ::WSAWaitForMultipleEvents(1, &wait_->stop, FALSE, static_cast<DWORD>(wait->count()), FALSE);
  }
  backoff_.finish();
  return std::nullopt;
}

AcceptFailure last_accept_failure() {
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR) return AcceptFailure::Passing;
  if (error == WSAEMFILE || error == WSAENOBUFS) return AcceptFailure::NoDescriptors;
  return AcceptFailure::Lasting;
}

void ConnectionListener::stop() {
  stopped_ = true;
  ::WSASetEvent(wait_->stop);
}

}  // namespace vellorand::shell
