// How a command body reaches the application state: the whole handle, or the part of it a module's
// bodies were written against (a view built for one call). The shell's "state not managed" error
// answers a call made before set-up registered the state.
#pragma once

#include <memory>
#include <utility>

#include "command_registry/command_registry.h"
#include "state/app_state.h"

namespace vellorand::state {

inline command_registry::Reach<AppHandle> app() {
  using command_registry::CommandResult;
  return {command_registry::needs_state<AppState>(),
          [](const command_registry::CommandContext& context,
             const command_registry::Reach<AppHandle>::Body& body) -> CommandResult {
            auto app = context.state<AppState>();
            if (!app.ok()) return Err{app.error()};
            AppHandle handle = app.value();
            return body(handle);
          }};
}

// `part(AppState&)` gives the view (a reference into the state, or a value built for the call); the
// handle is held while the body runs.
template <class View, class Part>
command_registry::Reach<View> app_part(Part part) {
  using command_registry::CommandResult;
  return {
      command_registry::needs_state<AppState>(),
      [part = std::move(part)](const command_registry::CommandContext& context,
                               const typename command_registry::Reach<View>::Body& body) -> CommandResult {
        return app().run(context, [&](AppHandle& handle) -> CommandResult {
          decltype(auto) view = part(*handle);
          return body(view);
        });
      }};
}

}  // namespace vellorand::state
