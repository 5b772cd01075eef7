// OsError values for failed Windows calls: the GetLastError() or HRESULT code with the system's own text for
// it (FormatMessageW), falling back to the portable wording when the system has none.
#pragma once

#include <cstdint>

#include "platform/os_error.h"

namespace vellorand::platform::win32 {

// The error of a code, worded by the system.
OsError win32_error(uint32_t code);

// The calling thread's GetLastError(), worded by the system.
OsError last_error();

// A failed HRESULT: the code as its unsigned 32-bit value.
OsError hresult_error(long hresult);

}  // namespace vellorand::platform::win32
