// Registers the page's dictation-context commands: the account's context vocabulary on the service, the
// dictation context session, and the debug captures of the context snapshot and the document scan.
#pragma once

#include <optional>
#include <string>

#include "backend/command_frame.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "command_registry/command_registry.h"
#include "context_capture/context_session_commands.h"
#include "context_capture/window_access.h"

namespace vellorand::context_capture {

// What the debug captures read of the application state, for one call.
struct CaptureCommandView {
  Clock& clock;
  Guarded<std::optional<WindowHandle>>& remembered_target;  // the insertion target
  const std::string& app_version;
};

void register_context_commands(command_registry::Registrar& r, const DesktopAccess& access,
                               const command_registry::Reach<backend::ServiceCommandState>& service,
                               const command_registry::Reach<ContextSessionCommandState>& session,
                               const command_registry::Reach<CaptureCommandView>& capture);

}  // namespace vellorand::context_capture
