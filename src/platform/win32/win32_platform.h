// The platform of the Windows build: every facility backed by the real system calls.
#pragma once

#include "platform/platform.h"

namespace vellorand::platform {

Platform make_win32_platform();

}  // namespace vellorand::platform
