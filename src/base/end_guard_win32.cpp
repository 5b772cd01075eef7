#include <windows.h>

#include "base/end_guard.h"

namespace vellorand {

// ExitProcess would notify every library first, under the loader lock a held thread may own.
void end_process_now(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached: TerminateProcess on the own process does not return
}

}  // namespace vellorand
