#include "speechmike/speechmike_commands.h"

#include <utility>

namespace vellorand::speechmike {

using command_registry::CommandArgs;
using command_registry::CommandResult;
using command_registry::reply;
using View = SpeechMikeCommandView;

void register_speechmike_commands(command_registry::Registrar& r,
                                  const command_registry::Reach<SpeechMikeCommandView>& speechmike) {
  r.with(speechmike, "configure_speechmike_actions", [](View& v, const CommandArgs& a) {
    return reply(set_speechmike_actions(v.state, a.string_map("mapping")));
  });
  r.with(speechmike, "set_record_led", [](View& v, const CommandArgs& a) {
    return reply(request_speechmike_led(v.state, a.boolean("enabled")));
  });
  r.with(speechmike, "mock_speechmike_press", [](View& v, const CommandArgs& a) -> CommandResult {
    if (v.mock == nullptr) return Err{SpeechMikeError{SpeechMikeErrorKind::DeviceUnavailable, {}}.message()};
    for (auto& report : mock_press_reports(a.u16("mask"))) {
      auto queued = queue_mock_speechmike_press(v.state, *v.mock, std::move(report));
      if (!queued.ok()) return Err{queued.error()};
    }
    return json::OrderedJson(nullptr);
  });
  r.with(speechmike, "get_speechmike_status", [](View& v, const CommandArgs&) -> CommandResult {
    return json::OrderedJson(speechmike_is_connected(v.state, v.is_mock));
  });
}

}  // namespace vellorand::speechmike
