// Running a downloaded update installer: the verified package file itself (a program's name, held by its
// owner so that no one can change it until the installer runs) is started in the install mode the
// configuration names ("passive": its progress window, no questions), and held unchanged for as long as
// the installer runs. The program ends once the installer has started; the installer replaces it.
//
// Blocking (reads the file, starts the process); call it from a task, never with a lock held.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vellorand::platform {

class InstallerRunner {
 public:
  virtual ~InstallerRunner() = default;

  // Starts the installer in the file `package` (verified, and held unchanged by the caller until this
  // returns); from then on the installer's process holds the file itself until it ends. Success means it
  // is running; the error is the system's description when the file cannot be read or held or the
  // installer cannot be started.
  virtual Result<void> run(const std::filesystem::path& package, const std::string& install_mode) = 0;
};

}  // namespace vellorand::platform
