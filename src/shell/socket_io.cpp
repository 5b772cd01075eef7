#include "shell/socket_io.h"

#include <chrono>
#include <thread>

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

bool go_on_after_failed_accept() {
  switch (last_accept_failure()) {
    case AcceptFailure::Passing:
      return true;
    case AcceptFailure::NoDescriptors:
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    case AcceptFailure::Lasting:
      break;
  }
  return false;
}

}  // namespace vellorand::shell
