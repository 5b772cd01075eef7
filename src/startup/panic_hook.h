// The process-wide panic hook, installed once at start-up.
#pragma once

namespace vellorand::startup {

// Installs the process-wide hook for std::terminate: it reports the panic, then calls the handler that
// was installed before it (the default one aborts). Installing twice keeps one hook.
void install_panic_hook();

}  // namespace vellorand::startup
