// The per-user folders the program keeps its files in. On Windows the known folders (LOCALAPPDATA,
// APPDATA, GetTempPathW). On Linux the XDG base directories, with LOCALAPPDATA and APPDATA honoured when
// they are set, so that paths given the Windows way still work; the "C:\Temp" fallbacks become the
// per-user temporary folder.
//
// Any thread, any time; the environment is read at each call.
#pragma once

#include <filesystem>
#include <optional>

namespace vellorand::platform {

class PlatformFolders {
 public:
  virtual ~PlatformFolders() = default;

  // %LOCALAPPDATA%. Linux: LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share. None when none is known.
  virtual std::optional<std::filesystem::path> local_app_data() = 0;

  // %APPDATA%. Linux: APPDATA, else XDG_CONFIG_HOME, else ~/.config. None when none is known.
  virtual std::optional<std::filesystem::path> roaming_app_data() = 0;

  // XDG_STATE_HOME (logs), else ~/.local/state; on Windows the same as local_app_data. None when unknown.
  virtual std::optional<std::filesystem::path> state_home() = 0;

  // GetTempPathW. Linux: TMPDIR, else /tmp. Always a path.
  virtual std::filesystem::path temp_dir() = 0;
};

}  // namespace vellorand::platform
