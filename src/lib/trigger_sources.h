// What set-up hands to the two trigger sources, the SpeechMike and the keyboard hook. `TriggerSources` is
// what set-up calls, in its fixed order; `DesktopTriggerSources` serves it from the modules of this build,
// and a run without one has no trigger source but the commands.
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

#include "base/clock.h"
#include "base/result.h"
#include "platform/keyboard_hook.h"
#include "settings/setting_groups.h"
#include "state/app_state.h"
#include "win_hotkeys/hotkey_state.h"
#include "win_hotkeys/trigger_maps.h"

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

using win_hotkeys::double_tap_actions_from_profile_map;

class TriggerSources {
 public:
  using ActionCallback = std::function<void(const std::string& action)>;
  virtual ~TriggerSources() = default;

  // Opens the device with the configured ids (a mock device with mock hardware). A missing device is
  // not an error: the listener connects when it appears.
  virtual void prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) = 0;
  // The LED the recording workflows light; none until the device module provides one.
  virtual std::shared_ptr<state::SpeechMikeLed> speechmike_led() = 0;
  // Stores the emitter hotkeys fire through, then starts the keyboard hook's thread unless this process
  // has started it already. An error when the thread cannot be started.
  virtual Result<void> start_hotkey_listener(std::shared_ptr<insertion::WindowEvents> events) = 0;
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

// The trigger sources of this build: the keyboard hook over the platform's hooks. The SpeechMike half
// has no device module yet: no LED, no listener, and its actions and callback go nowhere.
class DesktopTriggerSources final : public TriggerSources {
 public:
  DesktopTriggerSources(std::shared_ptr<win_hotkeys::HotkeyState> hotkeys,
                        std::shared_ptr<platform::KeyboardHook> hook, Clock& clock);

  void prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) override;
  std::shared_ptr<state::SpeechMikeLed> speechmike_led() override;
  Result<void> start_hotkey_listener(std::shared_ptr<insertion::WindowEvents> events) override;
  void set_speechmike_actions(std::map<std::string, std::string> actions) override;
  void set_speechmike_callback(ActionCallback callback) override;
  std::optional<std::thread> start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                       std::chrono::milliseconds poll) override;
  Result<void> register_hotkey(const std::string& combination, const std::string& action) override;
  void set_hotkey_callback(ActionCallback callback) override;
  void set_double_tap_actions(std::map<std::string, std::string> actions) override;

 private:
  const std::shared_ptr<win_hotkeys::HotkeyState> hotkeys_;
  const std::shared_ptr<platform::KeyboardHook> hook_;
  Clock& clock_;  // outlives the hook thread (the process clock in the program)
};

}  // namespace vellorand::startup
