#include "startup/window_pages.h"

namespace vellorand::startup {

// No desktop shell with windows of its own here: the pages open in a browser.
void open_window_pages(shell::Shell&, const SetupInputs&, const platform::Platform&) {}

}  // namespace vellorand::startup
