// The Linux substitute of the update installer: a Windows installer cannot run here, so every run fails
// with a text saying so. The update check, download and signature check still work in full.
#pragma once

#include "platform/installer_runner.h"

namespace vellorand::platform::linux_host {

class UnsupportedInstaller final : public InstallerRunner {
 public:
  Result<void> run(const std::filesystem::path& package, const std::string& install_mode) override;
};

}  // namespace vellorand::platform::linux_host
