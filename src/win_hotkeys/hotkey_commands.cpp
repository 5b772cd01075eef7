/*
 * Registers the hotkey commands, each a thin handler that reads its arguments, calls the function
 * that does the work and wraps the result as a reply. The handlers outlive this call, so they keep
 * the shared hotkey state and the store opener by value.
 */
#include "win_hotkeys/hotkey_commands.h"

#include <utility>

namespace vellorand::win_hotkeys {

using command_registry::CommandArgs;
using command_registry::CommandContext;
using command_registry::CommandResult;
using command_registry::reply;
using View = HotkeyCommandView;

void register_hotkey_commands(command_registry::Registrar& r, std::shared_ptr<HotkeyState> hotkeys,
                              StoreOpener open, const command_registry::Reach<HotkeyCommandView>& app) {
  // Builds the command state anew for each call from the view in hand, so nothing of a view is
  // kept between calls.
  const auto tables = [open, hotkeys](View& v) {
    return HotkeyCommandState{
        .hotkeys = *hotkeys, .hotkey_map = v.hotkey_map, .open_store = open, .events = v.events};
  };
  r.with(app, "register_hotkey", [tables](View& v, const CommandArgs& a) {
    auto state = tables(v);
    return reply(register_hotkey(state, a.string("combination"), a.string("action")));
  });
  r.with(app, "unregister_hotkey", [tables](View& v, const CommandArgs& a) {
    auto state = tables(v);
    return reply(unregister_hotkey(state, a.string("combination")));
  });
  r.with(app, "trigger_hotkey", [tables](View& v, const CommandArgs& a) {
    auto state = tables(v);
    return reply(trigger_hotkey(state, a.string("combination")));
  });
  r.with(app, "list_hotkeys", [](View& v, const CommandArgs&) -> CommandResult {
    // The lock is held until the return value is built, so the list is one consistent copy.
    auto map = v.hotkey_map.lock();
    if (!map.ok()) return Err{map.error()};
    return json::OrderedJson(json::Json(**map));
  });
  r.plain("set_double_tap_profile_map", [open, hotkeys](const CommandContext&, const CommandArgs& a) {
    return reply(set_double_tap_profile_map(*hotkeys, open, a.profile_id_map("mapping")));
  });
  r.with(app, "set_speechmike_profile_map", [open](View& v, const CommandArgs& a) -> CommandResult {
    auto actions = set_speechmike_profile_map(open, a.profile_id_map("mapping"));
    // If this step fails, the actions in v.speechmike stay as they were.
    if (!actions.ok()) return Err{actions.error()};
    return reply(speechmike::set_speechmike_actions(v.speechmike, std::move(actions.value())));
  });
}

}  // namespace vellorand::win_hotkeys
