// Launch at login: the per-user Run value (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run,
// REG_SZ) read with RegGetValueW (RRF_RT_REG_SZ, size only), written with RegSetKeyValueW and removed with
// RegDeleteKeyValueW. On Linux an XDG autostart entry stands in.
//
// Any thread may call these; they touch only the registry (or one small file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

namespace vellorand::platform {

class RunValue {
 public:
  virtual ~RunValue() = default;

  // RegGetValueW: true exactly when the value exists as REG_SZ.
  virtual bool exists(std::string_view name) = 0;

  // RegSetKeyValueW (REG_SZ): starts program with arguments at login. On Windows the data is the quoted
  // program path, a space and the arguments. Fails with the system's error.
  virtual OsStatus set(std::string_view name, std::string_view program,
                       const std::vector<std::string>& arguments) = 0;

  // RegDeleteKeyValueW. ERROR_FILE_NOT_FOUND when there was no such value.
  virtual OsStatus remove(std::string_view name) = 0;
};

}  // namespace vellorand::platform
