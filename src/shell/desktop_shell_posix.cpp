#include "shell/desktop_shell.h"

namespace vellorand::shell {

// The Linux run has no desktop of its own: its pages open in a browser.
std::unique_ptr<ProgramShell> make_desktop_shell(HeadlessShellOptions options) {
  return std::make_unique<HeadlessShell>(std::move(options));
}

}  // namespace vellorand::shell
