// How long a test waits for what it expects to happen: a process, a file, an event, an answer. The wait
// ends on the event itself, so the bound costs nothing when all is well; it holds ten times slower than a
// loaded machine running the sanitizer build, so that only a fault reaches it.
#pragma once

#include <chrono>

namespace vellorand::testing {

inline constexpr std::chrono::seconds kPatience{60};

}  // namespace vellorand::testing
