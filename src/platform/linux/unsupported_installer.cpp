#include "platform/linux/unsupported_installer.h"

namespace vellorand::platform::linux_host {

Result<void> UnsupportedInstaller::run(const std::filesystem::path&, const std::string&) {
  return Err{"the Windows installer cannot be run on Linux; install the update on Windows"};
}

}  // namespace vellorand::platform::linux_host
