// PlatformFolders on Linux: XDG base directories, LOCALAPPDATA / APPDATA first when set.
#pragma once

#include "platform/linux/env_lookup.h"
#include "platform/platform_folders.h"

namespace vellorand::platform::linux_host {

class XdgFolders final : public PlatformFolders {
 public:
  explicit XdgFolders(EnvLookup env = process_env()) : env_(std::move(env)) {}

  std::optional<std::filesystem::path> local_app_data() override;
  std::optional<std::filesystem::path> roaming_app_data() override;
  std::optional<std::filesystem::path> state_home() override;
  std::filesystem::path temp_dir() override;

 private:
  // The first of: windows_var (as set, non-empty), xdg_var (absolute, as the XDG base-directory rules
  // demand), HOME/fallback.
  std::optional<std::filesystem::path> pick(std::string_view windows_var, std::string_view xdg_var,
                                            std::string_view home_relative);
  EnvLookup env_;
};

}  // namespace vellorand::platform::linux_host
