#include <unistd.h>

#include "base/end_guard.h"

namespace vellorand {

void end_process_now(int code) {
  _exit(code);
}

}  // namespace vellorand
