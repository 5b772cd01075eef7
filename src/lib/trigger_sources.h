// What set-up hands to the two trigger sources, the SpeechMike and the keyboard hook. Their modules
// implement `TriggerSources`; set-up calls it in its fixed order, and a run without one (neither module
// is part of this build yet) has no trigger source but the commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "settings/setting_groups.h"
#include "speechmike/speechmike_config.h"
#include "speechmike/speechmike_state.h"
#include "state/app_state.h"

namespace vellorand::startup {

using speechmike::SpeechMikeConfig;

// name -> "profile:<id>": what a stored profile map (double taps, SpeechMike buttons) triggers.
std::map<std::string, std::string> double_tap_actions_from_profile_map(const settings::ProfileMap& map);

class TriggerSources {
 public:
  using ActionCallback = std::function<void(const std::string& action)>;
  using StatusCallback = std::function<void(bool connected)>;
  virtual ~TriggerSources() = default;

  // Opens the device with the configured ids (a mock device with mock hardware) and creates the SpeechMike
  // state around it. A missing device is not an error: the listener connects when it appears.
  virtual void prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) = 0;
  // The state prepared above (slots, callbacks, device), and the simulated device with mock hardware.
  virtual std::shared_ptr<speechmike::SpeechMikeState> speechmike_state() = 0;
  virtual std::shared_ptr<speechmike::MockSpeechMikeDevice> speechmike_mock() = 0;
  // The keyboard hook's thread, started at most once per process.
  virtual void start_hotkey_listener() = 0;
  virtual void set_speechmike_actions(std::map<std::string, std::string> actions) = 0;
  // The button callback, and the connection callback (called with true or false on each change).
  virtual void set_speechmike_callback(ActionCallback callback) = 0;
  virtual void set_speechmike_status_callback(StatusCallback callback) = 0;
  // The listener thread, polling every `poll` until `stop` is set; the error when it could not start.
  virtual Result<std::thread> start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                        std::chrono::milliseconds poll) = 0;
  // One stored binding; an error is the combination's parse error.
  virtual Result<void> register_hotkey(const std::string& combination, const std::string& action) = 0;
  virtual void set_hotkey_callback(ActionCallback callback) = 0;
  virtual void set_double_tap_actions(std::map<std::string, std::string> actions) = 0;
};

}  // namespace vellorand::startup
