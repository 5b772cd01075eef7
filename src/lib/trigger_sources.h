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
#include "state/app_state.h"

namespace vellorand::startup {

// Button name by HID mask (0x0040 has none), and the device's ids.
struct SpeechMikeConfig {
  std::map<std::uint16_t, std::string> buttons;
  std::uint16_t vendor_id = 0x0911;
  std::uint16_t product_id = 0x0C1C;
};

// The fifteen buttons and the default ids, with `VELLORAND_SPEECHMIKE_VID` / `_PID` applied.
SpeechMikeConfig speechmike_config_from_env();

// A 16-bit hexadecimal number from an environment variable ("0x" or "0X" allowed); nothing when the
// variable is unset or not such a number.
std::optional<std::uint16_t> parse_hex_override(const char* variable);

// name -> "profile:<id>": what a stored profile map (double taps, SpeechMike buttons) triggers.
std::map<std::string, std::string> double_tap_actions_from_profile_map(const settings::ProfileMap& map);

class TriggerSources {
 public:
  using ActionCallback = std::function<void(const std::string& action)>;
  virtual ~TriggerSources() = default;

  // Opens the device with the configured ids (a mock device with mock hardware). A missing device is
  // not an error: the listener connects when it appears.
  virtual void prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) = 0;
  // The LED the recording workflows light; none until the device module provides one.
  virtual std::shared_ptr<state::SpeechMikeLed> speechmike_led() = 0;
  // The keyboard hook's thread, started at most once per process.
  virtual void start_hotkey_listener() = 0;
  virtual void set_speechmike_actions(std::map<std::string, std::string> actions) = 0;
  // The button callback; the module forwards the device's connection status to the windows itself.
  virtual void set_speechmike_callback(ActionCallback callback) = 0;
  // The listener thread, polling every `poll` until `stop` is set; none when it could not start.
  virtual std::optional<std::thread> start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                               std::chrono::milliseconds poll) = 0;
  // One stored binding; an error is the combination's parse error.
  virtual Result<void> register_hotkey(const std::string& combination, const std::string& action) = 0;
  virtual void set_hotkey_callback(ActionCallback callback) = 0;
  virtual void set_double_tap_actions(std::map<std::string, std::string> actions) = 0;
};

}  // namespace vellorand::startup
