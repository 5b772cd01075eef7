// The computer's name for the device label: GetComputerNameExW(ComputerNamePhysicalDnsHostname), sized by a
// first call, cut at its first zero unit and decoded with replacement. On Linux gethostname().
//
// Any thread, any time; not cached.
#pragma once

#include <optional>
#include <string>

namespace vellorand::platform {

class ComputerName {
 public:
  virtual ~ComputerName() = default;
  // The host name, untrimmed. None when the system call fails.
  virtual std::optional<std::string> physical_dns_hostname() = 0;
};

}  // namespace vellorand::platform
