#include "platform/linux/host_computer_name.h"

#include <unistd.h>

#include <array>

#include "platform/text_encoding.h"

namespace vellorand::platform::linux_host {

std::optional<std::string> HostComputerName::physical_dns_hostname() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  std::string name(buffer.data());  // ends at the first NUL, as the Windows name does
  if (!is_valid_utf8(name)) {
    // Host names are ASCII in practice; decode anything else as Latin-1 rather than drop it.
    std::u16string units;
    for (char c : name) units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    name = utf16_to_utf8_lossy(units);
  }
  return name;
}

}  // namespace vellorand::platform::linux_host
