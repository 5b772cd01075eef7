// The few socket calls the bridge makes beyond the HTTP library, where POSIX sockets and Winsock differ:
// the socket type, accepting, waiting, closing, and sends that must not raise SIGPIPE.
//
// The bridge's connections are non-blocking: a read or a send is tried first and the caller waits
// (poll_socket) only when it would block, so a request that has arrived costs one call to read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"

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

// Starts the socket library once per process (Winsock); a no-op elsewhere.
void start_sockets();

// poll() of one socket for `events` (POLLIN, POLLOUT): > 0 ready, 0 timed out, < 0 failed.
int poll_socket(Socket socket, short events, int timeout_ms);

// send() and recv() retried on an interruption; a send to a closed peer fails instead of raising a signal.
// On a non-blocking socket, -1 with would_block() true means "nothing now": wait, then try again.
long send_some(Socket socket, const char* data, std::size_t size);
long receive_some(Socket socket, char* into, std::size_t size, bool peek);
// Sends `first` and then `second` in one call (gather): the count sent from both, in that order.
long send_two(Socket socket, const char* first, std::size_t first_size, const char* second,
              std::size_t second_size);
// Whether the last failed call of this thread failed only because the socket would have blocked.
bool would_block();

// Ends both directions, waking a poll of it, without closing (its owner closes it).
void shutdown_socket(Socket socket);

// Ends both directions and closes.
void shutdown_and_close(Socket socket);

// The socket's own ("local") or its peer's IPv4 address and port; false when it has none.
bool socket_address(Socket socket, bool peer, std::string& ip, int& port);

// Why the last accept() of this thread failed: in passing (a connection withdrawn before it was taken,
// an interruption), for want of descriptors (until a connection closes), or for good.
enum class AcceptFailure { Passing, NoDescriptors, Lasting };
AcceptFailure last_accept_failure();

// The accept loop's pace while descriptors are out: each failed accept() waits twice as long as the one
// before (1 ms up to kLongestWait), since only a closing connection frees one; a taken connection ends
// the stretch. A shortage is logged once when it begins and once, with the connections that waited for a
// descriptor, when it ends: once no accept() has failed for want of one for kQuietToEnd (told by the next
// call after that, or by finish()). Under a low descriptor limit every connection may have to wait: that
// is one shortage, not one per connection.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kLongestWait{100};
  static constexpr std::chrono::seconds kQuietToEnd{60};

  explicit AcceptBackoff(const Clock& clock = system_clock()) : clock_(clock) {}
  // After a failed accept(): whether to go on, and how long to wait first.
  std::optional<std::chrono::milliseconds> after_failure(AcceptFailure failure);
  void after_success();
  // The loop ends: a shortage still open is logged as ended.
  void finish();

 private:
  void end_shortage_if_quiet();
  void end_shortage();

  const Clock& clock_;
  std::chrono::milliseconds next_wait_{0};  // 0: the last accept() did not fail for want of descriptors
  std::optional<Clock::SteadyTime> shortage_began_;
  Clock::SteadyTime last_shortage_failure_{};
  std::uint64_t waited_ = 0;  // connections of this shortage taken after a failed accept()
};

// The connections a bound, listening socket receives, handed out one at a time, each non-blocking. An idle
// listener blocks without a time-out (Windows: WSAEventSelect(FD_ACCEPT) and a wait on the accept event
// and a stop event; POSIX: accept(), which shutting the listening socket down ends). The listening
// socket stays its owner's, to close once no next() runs.
class ConnectionListener {
 public:
  static Result<std::unique_ptr<ConnectionListener>> open(Socket listening);
  ~ConnectionListener();
  ConnectionListener(const ConnectionListener&) = delete;
  ConnectionListener& operator=(const ConnectionListener&) = delete;

  // One thread: the next connection, or none once stop() was called or the listening socket failed for
  // good. A connection withdrawn before it was taken, or a lack of descriptors, is waited out.
  std::optional<Socket> next();
  // Any thread, also before next() runs: that next() and every later one return none.
  void stop();

 private:
  struct Wait;  // what the platform waits on
  ConnectionListener(Socket listening, std::unique_ptr<Wait> wait);

  Socket listening_;
  std::unique_ptr<Wait> wait_;
  AcceptBackoff backoff_;  // next()'s thread only
  std::atomic<bool> stopped_{false};
};

}  // namespace vellorand::shell
