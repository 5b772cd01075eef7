// Registers the page's insertion commands: inserting a text into the remembered window, remembering the
// window in front, the clipboard commands and the report e-mail.
#pragma once

#include "command_registry/command_registry.h"
#include "insertion/inject_text.h"
#include "platform/platform.h"

namespace vellorand::insertion {

// The part of the application state the commands work on, for one call.
struct InsertionCommandView {
  InsertionDeps deps;
  platform::WindowSystem& windows;
};

void register_insertion_commands(command_registry::Registrar& r, const platform::Platform& platform,
                                 const command_registry::Reach<InsertionCommandView>& insertion);

}  // namespace vellorand::insertion
