// Which shell commands a page may call: the permission catalogue of the shell's modules and
// plug-ins, the one capability granted to both windows, and the grant table built from them. The
// program's own commands are not in this table: both windows may call all of them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vellorand::shell {

struct PermissionModule {
  std::string id;        // "core:window", "dialog"
  std::string key_name;  // the name in command keys: "window" in "plugin:window|set_size"
  std::vector<std::string> commands;
  std::vector<std::string> default_set;  // permission names of this module ("allow-version", ...)
  // Extra allow/deny pairs that cover a command under another name ("allow-ask" -> "message").
  std::map<std::string, std::string> aliases;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // glob patterns matched against the window label
  std::vector<std::string> permissions;  // "core:default", "core:window:allow-set-size", ...
};

enum class AclDecision { Allowed, NotAllowed, NotFound };

class Capabilities {
 public:
  Capabilities(std::vector<PermissionModule> modules, std::vector<Capability> capabilities);

  // The catalogue and capability of this program.
  static const Capabilities& program();

  // `key` is "plugin:<module>|<command>"; `local` is true for the embedded pages.
  AclDecision check(std::string_view key, std::string_view window_label, bool local = true) const;
  // "Command <key> not allowed by ACL" / "Command <key> not found".
  static std::string refusal_text(std::string_view key, AclDecision decision);

  std::size_t command_count() const;
  std::size_t permission_count() const;
  // Granted command keys with the window patterns of their grant.
  const std::map<std::string, std::vector<std::string>>& grants() const { return grants_; }

 private:
  void grant(const std::string& permission, const std::vector<std::string>& windows);
  const PermissionModule* module_by_id(std::string_view id) const;

  std::vector<PermissionModule> modules_;
  std::map<std::string, std::vector<std::string>> grants_;
};

// Shell-style glob: '*' any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vellorand::shell
