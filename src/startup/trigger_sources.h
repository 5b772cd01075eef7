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
#include "platform/device_arrivals.h"
#include "platform/keyboard_hook.h"
#include "platform/platform_folders.h"
#include "settings/setting_groups.h"
#include "speechmike/hid_api.h"
#include "speechmike/speechmike_config.h"
#include "speechmike/speechmike_state.h"
#include "startup/startup.h"
#include "state/app_state.h"
#include "win_hotkeys/hotkey_state.h"
#include "win_hotkeys/trigger_maps.h"

namespace vellorand::startup {

using speechmike::SpeechMikeConfig;

using win_hotkeys::double_tap_actions_from_profile_map;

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
  // Stores the emitter hotkeys fire through, then starts the keyboard hook's thread unless this process
  // has started it already. An error when the thread cannot be started.
  virtual Result<void> start_hotkey_listener(std::shared_ptr<window_events::WindowEvents> events) = 0;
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
  // At quit: stops the keyboard hook this object started (its thread no longer calls anything), then lets
  // go of the emitter and the callbacks set above, which lead into the shell.
  virtual void release_callbacks() = 0;
};

// The trigger sources of this build: the SpeechMike (device, state and listener thread) over the HID
// library, woken by the platform's HID arrival notices where it has them, and the keyboard hook over the
// platform's hooks.
class DesktopTriggerSources final : public TriggerSources {
 public:
  DesktopTriggerSources(std::shared_ptr<win_hotkeys::HotkeyState> hotkeys,
                        std::shared_ptr<platform::KeyboardHook> hook, std::shared_ptr<speechmike::HidApi> hid,
                        std::shared_ptr<platform::DeviceArrivals> arrivals, Clock& clock);

  void prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) override;
  std::shared_ptr<speechmike::SpeechMikeState> speechmike_state() override;
  std::shared_ptr<speechmike::MockSpeechMikeDevice> speechmike_mock() override;
  Result<void> start_hotkey_listener(std::shared_ptr<window_events::WindowEvents> events) override;
  void set_speechmike_actions(std::map<std::string, std::string> actions) override;
  void set_speechmike_callback(ActionCallback callback) override;
  void set_speechmike_status_callback(StatusCallback callback) override;
  Result<std::thread> start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                std::chrono::milliseconds poll) override;
  Result<void> register_hotkey(const std::string& combination, const std::string& action) override;
  void set_hotkey_callback(ActionCallback callback) override;
  void set_double_tap_actions(std::map<std::string, std::string> actions) override;
  void release_callbacks() override;

 private:
  const std::shared_ptr<win_hotkeys::HotkeyState> hotkeys_;
  const std::shared_ptr<platform::KeyboardHook> hook_;
  const std::shared_ptr<speechmike::HidApi> hid_;
  const std::shared_ptr<platform::DeviceArrivals> arrivals_;  // null: none watched
  Clock& clock_;  // outlives the hook and listener threads (the process clock in the program)
  bool mock_hardware_ = false;
  std::shared_ptr<speechmike::SpeechMikeState> state_;
  std::shared_ptr<speechmike::MockSpeechMikeDevice> mock_;
  std::atomic<bool> hook_started_{false};  // the hook thread was started by this object
};

// The HID trace goes to "vellorand-hid.log" in the storage paths' log folder, else in the shell's
// default log folder.
void use_log_folder_for_hid_trace(const SetupInputs& inputs, platform::PlatformFolders& folders);

}  // namespace vellorand::startup
