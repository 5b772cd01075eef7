// ComputerName on Linux: gethostname().
#pragma once

#include "platform/computer_name.h"

namespace vellorand::platform::linux_host {

class HostComputerName final : public ComputerName {
 public:
  std::optional<std::string> physical_dns_hostname() override;
};

}  // namespace vellorand::platform::linux_host
