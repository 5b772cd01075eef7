// The page's SpeechMike commands: the button actions, the record LED, a simulated press (mock hardware)
// and whether a device is connected.
#pragma once

#include "command_registry/command_registry.h"
#include "speechmike/speechmike_device.h"
#include "speechmike/speechmike_state.h"

namespace vellorand::speechmike {

// The part of the application state the commands work on, for one call.
struct SpeechMikeCommandView {
  SpeechMikeState& state;
  MockSpeechMikeDevice* mock;  // the simulated device; none without mock hardware
  bool is_mock;
};

void register_speechmike_commands(command_registry::Registrar& r,
                                  const command_registry::Reach<SpeechMikeCommandView>& speechmike);

}  // namespace vellorand::speechmike
