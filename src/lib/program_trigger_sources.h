// The program's trigger sources: the SpeechMike (device, state and listener thread) and the keyboard
// hook, behind the interface set-up calls in its fixed order.
#pragma once

#include <memory>

#include "base/clock.h"
#include "lib/startup.h"
#include "lib/trigger_sources.h"
#include "platform/platform_folders.h"
#include "speechmike/hid_api.h"

namespace vellorand::startup {

class ProgramTriggerSources final : public TriggerSources {
 public:
  ProgramTriggerSources(std::shared_ptr<speechmike::HidApi> hid, Clock& clock);

  void prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) override;
  std::shared_ptr<speechmike::SpeechMikeState> speechmike_state() override;
  std::shared_ptr<speechmike::MockSpeechMikeDevice> speechmike_mock() override;
  void set_speechmike_actions(std::map<std::string, std::string> actions) override;
  void set_speechmike_callback(ActionCallback callback) override;
  void set_speechmike_status_callback(StatusCallback callback) override;
  Result<std::thread> start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                std::chrono::milliseconds poll) override;

  // The keyboard hook's half: not part of this build yet, so there is nothing to start or register.
  void start_hotkey_listener() override {}
  Result<void> register_hotkey(const std::string&, const std::string&) override { return {}; }
  void set_hotkey_callback(ActionCallback) override {}
  void set_double_tap_actions(std::map<std::string, std::string>) override {}

 private:
  std::shared_ptr<speechmike::HidApi> hid_;
  Clock& clock_;
  bool mock_hardware_ = false;
  std::shared_ptr<speechmike::SpeechMikeState> state_;
  std::shared_ptr<speechmike::MockSpeechMikeDevice> mock_;
};

// The HID trace goes to "vellorand-hid.log" in the storage paths' log folder, else in the shell's
// default log folder.
void use_log_folder_for_hid_trace(const SetupInputs& inputs, platform::PlatformFolders& folders);

}  // namespace vellorand::startup
