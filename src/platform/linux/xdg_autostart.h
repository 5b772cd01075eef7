// RunValue on Linux: an XDG autostart entry, <autostart dir>/<name>.desktop, where the autostart folder is
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). The session starts every entry there at login.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/linux/env_lookup.h"
#include "platform/run_value.h"

namespace vellorand::platform::linux_host {

class XdgAutostart final : public RunValue {
 public:
  // Reads XDG_CONFIG_HOME / HOME at each call.
  explicit XdgAutostart(EnvLookup env = process_env()) : env_(std::move(env)) {}

  bool exists(std::string_view name) override;
  OsStatus set(std::string_view name, std::string_view program,
               const std::vector<std::string>& arguments) override;
  OsStatus remove(std::string_view name) override;

 private:
  // None when neither XDG_CONFIG_HOME nor HOME is usable.
  std::optional<std::filesystem::path> autostart_dir();
  EnvLookup env_;
};

// The Exec line of a desktop entry for a program and its arguments: each argument quoted where the Desktop
// Entry rules ask for it, '%' doubled, and the string-value escapes applied. Exposed for tests.
std::string desktop_exec_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace vellorand::platform::linux_host
