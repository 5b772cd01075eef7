#include "dictation/dictation_warm_up.h"

#include <atomic>
#include <exception>

#include "base/log.h"
#include "base/tasks.h"
#include "platform/text_encoding.h"

namespace vellorand::dictation {

namespace {

// ICU's case mapping opens its data on first use (about a millisecond, most of it page faults in the
// mapped data file). The stop meets it twice: the dictation context keys its terms in lower case when
// it is frozen, and the insertion lowers the target's process name.
void open_case_mapping() {
  (void)platform::unicode_lower("Warm-up");
}

}  // namespace

void start_dictation_warm_up(TaskRuntime& tasks) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  tasks.spawn("dictation warm-up", [] {
    try {
      open_case_mapping();
    } catch (const std::exception& e) {
      log::get("app_lib::commands")->warn("Dictation warm-up failed: {}", e.what());
    }
  });
}

}  // namespace vellorand::dictation
