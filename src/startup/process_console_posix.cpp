#include "startup/process_console.h"

namespace vellorand::startup {

// A program started from a terminal or a session keeps its standard output and error.
void attach_parent_console() {}

void show_fatal_error(const std::string&) {}

}  // namespace vellorand::startup
