// Registers the page's shortcut commands: binding, unbinding, listing and firing shortcuts, and the
// profile maps of the double taps and the SpeechMike buttons.
#pragma once

#include <memory>

#include "base/guarded.h"
#include "command_registry/command_registry.h"
#include "speechmike/speechmike_state.h"
#include "win_hotkeys/hotkey_state.h"
#include "win_hotkeys/trigger_maps.h"

namespace vellorand::win_hotkeys {

// The part of the application state the commands work on, for one call.
struct HotkeyCommandView {
  Guarded<HotkeyMap>& hotkey_map;       // "lock"
  window_events::WindowEvents& events;  // `hotkey_triggered` to every window
  speechmike::SpeechMikeState& speechmike;
};

// `hotkeys` is the table the keyboard hook reads; `open` the settings store the tables are saved in.
void register_hotkey_commands(command_registry::Registrar& r, std::shared_ptr<HotkeyState> hotkeys,
                              StoreOpener open, const command_registry::Reach<HotkeyCommandView>& app);

}  // namespace vellorand::win_hotkeys
