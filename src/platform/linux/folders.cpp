/*
 * Finds per-user base folders from environment variables, read through a replaceable lookup. The
 * data, configuration and state folders share pick, where the first usable value wins: the Windows
 * variable, the XDG one, then a path under HOME.
 */
#include "platform/linux/folders.h"

#include <cstdlib>

namespace vellorand::platform::linux_host {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The copy supplies the terminating null that getenv needs and a string_view may lack.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> XdgFolders::pick(std::string_view windows_var, std::string_view xdg_var,
                                                      std::string_view home_relative) {
  if (!windows_var.empty()) {
    if (auto value = env_(windows_var); value && !value->empty()) return std::filesystem::path(*value);
  }
  if (auto value = env_(xdg_var); value && !value->empty()) {
    std::filesystem::path path(*value);
    // The XDG base-directory rules call relative values invalid: they are ignored.
    if (path.is_absolute()) return path;
  }
  if (auto home = env_("HOME"); home && !home->empty()) return std::filesystem::path(*home) / home_relative;
  // Reached only when HOME is unset or empty too; no folder is made up.
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgFolders::local_app_data() {
  return pick("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgFolders::roaming_app_data() {
  return pick("APPDATA", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgFolders::state_home() {
  // The empty first name skips the Windows step, so only XDG_STATE_HOME and HOME count.
  return pick("", "XDG_STATE_HOME", ".local/state");
}

std::filesystem::path XdgFolders::temp_dir() {
  if (auto value = env_("TMPDIR"); value && !value->empty()) return std::filesystem::path(*value);
  return "/tmp";
}

}  // namespace vellorand::platform::linux_host
