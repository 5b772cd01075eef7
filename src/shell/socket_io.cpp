#include "shell/socket_io.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"

namespace vellorand::shell {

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
  switch (failure) {
    case AcceptFailure::Passing:
      return std::chrono::milliseconds(0);
    case AcceptFailure::NoDescriptors:
      if (next_wait_.count() == 0) {
        log::get("app_lib::shell")
            ->warn("Out of descriptors: connections are taken more slowly until one closes");
        next_wait_ = std::chrono::milliseconds(1);
      } else {
        next_wait_ = std::min(next_wait_ * 2, kLongestWait);
      }
      return next_wait_;
    case AcceptFailure::Lasting:
      break;
  }
  return std::nullopt;
}

}  // namespace vellorand::shell
