// The one-time set-up that the first dictation's stop would otherwise pay for, done in the background
// while the first recording runs.
#pragma once

#include "base/tasks.h"

namespace vellorand::dictation {

// Starts the warm-up as a background task on `tasks` the first time it is called in the process (the
// case mapping it opens is the process's); later calls do nothing. It never waits for the task, and a failure
// in it is logged and otherwise ignored: the stop then does the same set-up itself.
void start_dictation_warm_up(TaskRuntime& tasks);

}  // namespace vellorand::dictation
