/*
 * Reads a socket's IPv4 address and port, and turns the results of accepting connections into
 * waits. During a descriptor shortage the waits double with each failure, and the shortage is
 * logged once at its start and once at its end. No timer runs: a quiet shortage is closed by the
 * next reported result or by finish().
 */
#include "shell/socket_io.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"

namespace vellorand::shell {

// On failure, including an address that is not IPv4, ip and port keep their old values.
bool socket_address(Socket socket, bool peer, std::string& ip, int& port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  char text[INET_ADDRSTRLEN] = {};
  const int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&a), &length)
                      : ::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length);
  if (rc != 0 || a.sin_family != AF_INET || ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr)
    return false;
  ip = text;
  port = ntohs(a.sin_port);
  return true;
}

std::optional<std::chrono::milliseconds> AcceptBackoff::after_failure(AcceptFailure failure) {
  end_shortage_if_quiet();
  switch (failure) {
    case AcceptFailure::Passing:
      return std::chrono::milliseconds(0);
    case AcceptFailure::NoDescriptors:
      last_shortage_failure_ = clock_.now();
      if (!shortage_began_) {
        shortage_began_ = last_shortage_failure_;
        log::get("app_lib::shell")
            ->warn("Out of descriptors: connections are taken more slowly until one closes");
      }
      // Successive failures wait 1, 2, 4 ms and so on up to kLongestWait; a success starts the row
      // again at 1 ms.
      next_wait_ =
          next_wait_.count() == 0 ? std::chrono::milliseconds(1) : std::min(next_wait_ * 2, kLongestWait);
      return next_wait_;
    case AcceptFailure::Lasting:
      break;
  }
  return std::nullopt;
}

void AcceptBackoff::after_success() {
  end_shortage_if_quiet();
  // A pending wait means this connection came after a shortage failure, so it counts as one that
  // waited.
  if (next_wait_.count() > 0 && shortage_began_) ++waited_;
  next_wait_ = std::chrono::milliseconds(0);
}

void AcceptBackoff::finish() {
  end_shortage();
  next_wait_ = std::chrono::milliseconds(0);
}

void AcceptBackoff::end_shortage_if_quiet() {
  if (shortage_began_ && clock_.now() - last_shortage_failure_ >= kQuietToEnd) end_shortage();
}

void AcceptBackoff::end_shortage() {
  if (!shortage_began_) return;
  // Measured to the last failure, which leaves out the quiet time, and cut to whole seconds: 2.9 s
  // is logged as 2.
  const auto lasted =
      std::chrono::duration_cast<std::chrono::seconds>(last_shortage_failure_ - *shortage_began_);
  log::get("app_lib::shell")
      ->warn("Descriptors available again after {} s out of them: {} connections waited for one",
             lasted.count(), waited_);
  shortage_began_.reset();
  waited_ = 0;
}

}  // namespace vellorand::shell
