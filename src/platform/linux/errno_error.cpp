/*
 * Translates errno values through one switch, so callers can test a single Win32 code for a
 * missing file, a refusal or exhausted memory.
 */
#include "platform/linux/errno_error.h"

#include <cerrno>
#include <cstring>

namespace vellorand::platform::linux_host {

OsError errno_error(int error_number) {
  switch (error_number) {
    case ENOENT:
      return os_error(kErrorFileNotFound);
    case EACCES:
    case EPERM:
      return os_error(kErrorAccessDenied);
    case ENOMEM:
      return os_error(kErrorNotEnoughMemory);
    default:
      return OsError{static_cast<uint32_t>(error_number), std::strerror(error_number)};
  }
}

}  // namespace vellorand::platform::linux_host
