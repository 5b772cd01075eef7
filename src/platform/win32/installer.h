// The update installer on Windows. The verified package file (the per-user setup program) is copied to a
// new program file in the temporary folder and started with ShellExecuteExW ("open", no elevation asked:
// the install is per user). The copy stays behind: the installer runs from it while this program ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer_runner.h"

namespace vellorand::platform::win32 {

// The setup program's arguments for an install mode; none for a mode it does not know. "passive": "/P"
// shows its progress window and asks nothing, "/R" starts the program again once it is replaced.
std::optional<std::vector<std::string>> installer_arguments(const std::string& install_mode);

class Win32InstallerRunner final : public InstallerRunner {
 public:
  // `folder`: where packages are written; empty for the user's temporary folder (GetTempPathW).
  explicit Win32InstallerRunner(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}

  // Fails, writing nothing, for an unknown mode or a package that is not a Windows program; fails with the
  // system's text when the package cannot be read, the copy cannot be made (removing what was written) or
  // ShellExecuteExW fails.
  Result<void> run(const std::filesystem::path& package, const std::string& install_mode) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace vellorand::platform::win32
