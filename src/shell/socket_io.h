// The few socket calls the bridge makes beyond the HTTP library, where POSIX sockets and Winsock differ:
// the socket type, poll, closing, and sends that must not raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace vellorand::shell {

#ifdef _WIN32
using Socket = SOCKET;
#else
using Socket = int;
#endif

// How long the HTTP library's accept loop may wait for a connection at a time, where it waits in a
// select() with a time-out (Winsock: by default 10 ms, which kept an idle program waking 100 times a
// second); none where it blocks in accept() until a connection or the server's stop.
std::optional<std::chrono::milliseconds> accept_wait_limit();

// Starts the socket library once per process (Winsock); a no-op elsewhere.
void start_sockets();

// poll() of one socket for `events` (POLLIN, POLLOUT): > 0 ready, 0 timed out, < 0 failed.
int poll_socket(Socket socket, short events, int timeout_ms);

// send() and recv() retried on an interruption; a send to a closed peer fails instead of raising a signal.
long send_some(Socket socket, const char* data, std::size_t size);
long receive_some(Socket socket, char* into, std::size_t size, bool peek);

// Ends both directions, waking a poll of it, without closing (its owner closes it).
void shutdown_socket(Socket socket);

// Ends both directions and closes.
void shutdown_and_close(Socket socket);

// The socket's own ("local") or its peer's IPv4 address and port; false when it has none.
bool socket_address(Socket socket, bool peer, std::string& ip, int& port);

}  // namespace vellorand::shell
