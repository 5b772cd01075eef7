// POSIX failures in the Win32 terms the platform interfaces speak.
#pragma once

#include "platform/os_error.h"

namespace vellorand::platform::linux_host {

// ENOENT -> ERROR_FILE_NOT_FOUND, EACCES/EPERM -> ERROR_ACCESS_DENIED, ENOMEM -> ERROR_NOT_ENOUGH_MEMORY;
// anything else keeps the errno value as its code and strerror's text.
OsError errno_error(int error_number);

}  // namespace vellorand::platform::linux_host
