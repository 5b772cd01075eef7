// The service commands: profiles, version, text action, instruction templates, dictation macros,
// content, feedback, account and device token, each one request to the service through the client the
// application state holds (a copy per call; the lock is never held across a request).
#pragma once

#include "backend/command_frame.h"
#include "command_registry/command_registry.h"

namespace vellorand::backend {

void register_service_commands(command_registry::Registrar& r,
                               const command_registry::Reach<ServiceCommandState>& service);

}  // namespace vellorand::backend
