// The update installer on Windows. The verified package file (the per-user setup program, in the
// program's own folder, held by its owner without writers) is started as it is: no copy, so the bytes that
// run are the ones verified. The setup program reads its own file again by name while it runs, and the
// program ends as soon as it has started it: so the installer's process is given a handle of its own on
// the file, before its first instruction runs, that lets no one write, rename or remove it for as long as
// the installer lives. The file stays while the installer runs from it; the next start removes it.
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
  // Fails for an unknown mode, a package that is not a Windows program or one not named as a program
  // (".exe"); fails with the system's text when the package cannot be read or held, or the installer
  // cannot be started (CreateProcessW: the per-user setup asks for no elevation) or given its hold.
  Result<void> run(const std::filesystem::path& package, const std::string& install_mode) override;
};

}  // namespace vellorand::platform::win32
