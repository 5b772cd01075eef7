// The HID seam over hidapi (hidraw on Linux). The library stays initialised for the rest of the process
// once hid_init has succeeded.
#pragma once

#include <memory>

#include "speechmike/hid_api.h"

namespace vellorand::speechmike {

// The process-wide adapter over the real library.
std::shared_ptr<HidApi> hidapi_library();

}  // namespace vellorand::speechmike
