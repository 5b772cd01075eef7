// The development identity: whether this process is a development build, under which profile root,
// and whether it may install global shortcuts. Fixed once at start-up; read from any thread afterwards.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellorand::runtime_paths {

enum class DevIdentitySource { EnvVar, ProfileRoot };

// "EnvVar" / "ProfileRoot".
std::string_view to_string(DevIdentitySource source);

struct DevIdentity {
  std::optional<std::string> profile_root;  // kept only in development mode
  bool dev = false;
  bool global_shortcuts = true;
  std::optional<DevIdentitySource> reason;  // absent outside development mode

  bool operator==(const DevIdentity&) const = default;
};

// The identity stored at start-up, or the default one (no root, not dev, shortcuts on) before that.
DevIdentity dev_identity();
// Stores the identity once; a later call keeps the first value and returns false.
bool set_dev_identity(DevIdentity identity);

// The application identifier for a development identity: unchanged outside development mode;
// "<id>.dev" without a profile root; "<id>.dev-xxxxxxxx" with one, the suffix folding the FNV-1a
// hash of the normalised root (trimmed, "\" → "/", trailing "/" removed, ASCII lower-cased).
std::string profile_identifier(const DevIdentity& identity, std::string_view identifier);

// The development-mode decision from the arguments (program path first) and the two switches' raw
// values (none when unset or not valid UTF-8).
DevIdentity decide_dev_identity(std::span<const std::string> args,
                                const std::optional<std::string>& dev_switch,
                                const std::optional<std::string>& dev_shortcuts_switch);

// The option scan shared by the profile root and the storage-path options: arguments after the
// program path, each tried against `options` in order, joined ("--opt=value") before separate
// ("--opt value") form; values are trimmed and an empty one is ignored; the last occurrence wins.
// Returns one value per option (none when not given).
std::vector<std::optional<std::string>> scan_options(std::span<const std::string> args,
                                                     std::span<const std::string_view> options);

// The process's arguments as the system gives them (program path first): bytes as they are on Linux,
// UTF-8 from the UTF-16 command line on Windows.
std::vector<std::string> native_process_args();
// The same converted to UTF-8 (invalid sequences replaced) and trimmed of Unicode white space.
std::vector<std::string> collect_process_args();
// The full path of the running program's executable, or the system's text when it cannot be read.
Result<std::string> executable_path();
// One native argument converted and trimmed as above.
std::string argument_text(std::string_view native);

}  // namespace vellorand::runtime_paths
