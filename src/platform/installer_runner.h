// Running a downloaded update installer: the package is written to a temporary file and started with
// ShellExecuteW ("open"), in the install mode the configuration names ("passive": its progress window,
// no questions). The program ends once the installer has started; the installer replaces it.
//
// Blocking (writes the file, starts the process); call it from a task, never with a lock held.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorand::platform {

class InstallerRunner {
 public:
  virtual ~InstallerRunner() = default;

  // Starts the installer held in `package` (its verified bytes). Success means it is running; the error
  // is the system's description when the file cannot be written or ShellExecuteW fails.
  virtual Result<void> run(std::string_view package, const std::string& install_mode) = 0;
};

}  // namespace vellorand::platform
