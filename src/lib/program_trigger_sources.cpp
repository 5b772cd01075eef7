#include "lib/program_trigger_sources.h"

#include <system_error>

#include "base/log.h"
#include "base/panic.h"
#include "shell/log_sinks.h"
#include "speechmike/hid_trace.h"
#include "speechmike/speechmike_listener.h"

namespace vellorand::startup {

namespace {

auto logger() {
  return log::get(speechmike::kSpeechMikeLogTarget);
}

}  // namespace

ProgramTriggerSources::ProgramTriggerSources(std::shared_ptr<speechmike::HidApi> hid, Clock& clock)
    : hid_(std::move(hid)), clock_(clock) {}

void ProgramTriggerSources::prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) {
  mock_hardware_ = mock_hardware;
  std::shared_ptr<speechmike::SpeechMikeDevice> device;
  if (mock_hardware) {
    mock_ = std::make_shared<speechmike::MockSpeechMikeDevice>();
    device = mock_;
  } else {
    mock_.reset();
    auto opened = speechmike::open_speechmike_device(*hid_, config.vendor_id, config.product_id);
    if (opened.device) {
      device = std::move(opened.device);
    } else if (opened.error && opened.error->kind != speechmike::SpeechMikeErrorKind::DeviceUnavailable) {
      logger()->warn("SpeechMike device initialization failed ({}); waiting for device",
                     opened.error->message());
    } else {
      logger()->debug("SpeechMike device not detected; waiting for device");
    }
  }
  state_ = std::make_shared<speechmike::SpeechMikeState>(config, std::move(device), clock_);
}

std::shared_ptr<speechmike::SpeechMikeState> ProgramTriggerSources::speechmike_state() {
  return state_;
}

std::shared_ptr<speechmike::MockSpeechMikeDevice> ProgramTriggerSources::speechmike_mock() {
  return mock_;
}

void ProgramTriggerSources::set_speechmike_actions(std::map<std::string, std::string> actions) {
  if (!state_) return;
  if (auto set = speechmike::set_speechmike_actions(*state_, std::move(actions)); !set.ok())
    logger()->error("SpeechMike actions not installed: {}", set.error());
}

void ProgramTriggerSources::set_speechmike_callback(ActionCallback callback) {
  if (!state_) return;
  if (auto set = speechmike::set_speechmike_callback(*state_, std::move(callback)); !set.ok())
    logger()->error("SpeechMike callback not installed: {}", set.error());
}

void ProgramTriggerSources::set_speechmike_status_callback(StatusCallback callback) {
  if (!state_) return;
  if (auto set = speechmike::set_speechmike_status_callback(*state_, std::move(callback)); !set.ok())
    logger()->error("SpeechMike connection callback not installed: {}", set.error());
}

Result<std::thread> ProgramTriggerSources::start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                                     std::chrono::milliseconds poll) {
  if (!state_) return Err{"SpeechMike listener started before the device was prepared"};
  stop->store(false);
  speechmike::ListenerOptions options{poll, state_->config.vendor_id, state_->config.product_id,
                                      mock_hardware_};
  try {
    return std::thread([state = state_, stop, hid = hid_, options] {
      panic::run_guarded("speechmike listener",
                         [&] { speechmike::run_speechmike_listener(state, stop, hid, options); });
    });
  } catch (const std::system_error& e) {
    return Err{std::string("SpeechMike listener thread failed to start: ") + e.what()};
  }
}

void use_log_folder_for_hid_trace(const SetupInputs& inputs, platform::PlatformFolders& folders) {
  speechmike::set_hid_trace_folder(inputs.paths.log_dir ? std::filesystem::path(*inputs.paths.log_dir)
                                                        : log::default_log_dir(folders, inputs.identifier));
}

}  // namespace vellorand::startup
