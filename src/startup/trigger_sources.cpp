/*
 * Connects set-up to the SpeechMike and to the keyboard hook, each served by a thread of its own.
 * prepare_speechmike must come first on the SpeechMike side: it creates the state that the setters
 * and the listener work on. On the keyboard side the shared hotkey table carries the emitter and
 * the callback to the hook's thread, and its lock guards them. At quit, release_callbacks stops
 * the hook before it clears what the hook could still call.
 */
#include "startup/trigger_sources.h"

#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "shell/log_sinks.h"
#include "speechmike/hid_trace.h"
#include "speechmike/speechmike_listener.h"
#include "win_hotkeys/hotkey_combo.h"
#include "win_hotkeys/hotkey_listener.h"

namespace vellorand::startup {

namespace {

auto logger() {
  return log::get(speechmike::kSpeechMikeLogTarget);
}

}  // namespace

DesktopTriggerSources::DesktopTriggerSources(std::shared_ptr<win_hotkeys::HotkeyState> hotkeys,
                                             std::shared_ptr<platform::KeyboardHook> hook,
                                             std::shared_ptr<speechmike::HidApi> hid,
                                             std::shared_ptr<platform::DeviceArrivals> arrivals, Clock& clock)
    : hotkeys_(std::move(hotkeys)),
      hook_(std::move(hook)),
      hid_(std::move(hid)),
      arrivals_(std::move(arrivals)),
      clock_(clock) {}

void DesktopTriggerSources::prepare_speechmike(const SpeechMikeConfig& config, bool mock_hardware) {
  // Kept for start_speechmike_listener, which passes it to the listener and watches no arrivals
  // when it is set.
  mock_hardware_ = mock_hardware;
  std::shared_ptr<speechmike::SpeechMikeDevice> device;
  if (mock_hardware) {
    // mock_ and the state share this one object, so what is done through speechmike_mock() acts on
    // the device the state holds.
    mock_ = std::make_shared<speechmike::MockSpeechMikeDevice>();
    device = mock_;
  } else {
    // Drops a mock left by an earlier call, so speechmike_mock() gives null with real hardware.
    mock_.reset();
    auto opened = speechmike::open_speechmike_device(*hid_, config.vendor_id, config.product_id);
    // An absent device is normal and gets a debug line; another kind of error gets a warning. Both
    // paths leave device null, and the state is built without one.
    if (opened.device) {
      device = std::move(opened.device);
    } else if (opened.error && opened.error->kind != speechmike::SpeechMikeErrorKind::DeviceUnavailable) {
      logger()->warn("SpeechMike device initialization failed ({}); waiting for device",
                     opened.error->message());
    } else {
      logger()->debug("SpeechMike device not detected; waiting for device");
    }
  }
  // Each call makes a new state, so actions and callbacks set on an earlier one do not carry over.
  state_ = std::make_shared<speechmike::SpeechMikeState>(config, std::move(device), clock_);
}

std::shared_ptr<speechmike::SpeechMikeState> DesktopTriggerSources::speechmike_state() {
  return state_;
}

std::shared_ptr<speechmike::MockSpeechMikeDevice> DesktopTriggerSources::speechmike_mock() {
  return mock_;
}

Result<void> DesktopTriggerSources::start_hotkey_listener(
    std::shared_ptr<window_events::WindowEvents> events) {
  bool start = false;
  {
    auto table = hotkeys_->table.lock();
    if (!table.ok()) return Err{table.error()};
    table.value()->app = std::move(events);
    // The flag is read and set under one lock, so two calls cannot both start a thread. The first
    // call gets false back and starts it; a second gets true and has only replaced the emitter.
    start = !std::exchange(table.value()->listener_started, true);
  }
  if (!start) return {};
  try {
    // Runs for the life of the hooks; release_callbacks() ends it by stopping the hook.
    std::thread([hotkeys = hotkeys_, hook = hook_, &clock = clock_] {
      // The thread owns copies of the shared pointers, so the table and the hook stay alive even
      // if this object goes first. The clock is only a reference.
      panic::run_guarded("hotkey listener",
                         [&] { win_hotkeys::run_hotkey_listener(*hotkeys, *hook, clock); });
    }).detach();
    // Set once the thread exists, so release_callbacks does not stop a hook that this object never
    // started.
    hook_started_ = true;
  } catch (const std::system_error& error) {
    // Takes the mark back so that a later call can try again; otherwise it would return success
    // with no thread running.
    if (auto table = hotkeys_->table.lock(); table.ok()) table.value()->listener_started = false;
    return Err{std::string("Failed to start the hotkey listener: ") + error.what()};
  }
  return {};
}

void DesktopTriggerSources::set_speechmike_actions(std::map<std::string, std::string> actions) {
  // Before prepare_speechmike there is no state to hold the actions, and the call is dropped
  // without a log line.
  if (!state_) return;
  if (auto set = speechmike::set_speechmike_actions(*state_, std::move(actions)); !set.ok())
    logger()->error("SpeechMike actions not installed: {}", set.error());
}

void DesktopTriggerSources::set_speechmike_callback(ActionCallback callback) {
  if (!state_) return;
  if (auto set = speechmike::set_speechmike_callback(*state_, std::move(callback)); !set.ok())
    logger()->error("SpeechMike callback not installed: {}", set.error());
}

void DesktopTriggerSources::set_speechmike_status_callback(StatusCallback callback) {
  if (!state_) return;
  if (auto set = speechmike::set_speechmike_status_callback(*state_, std::move(callback)); !set.ok())
    logger()->error("SpeechMike connection callback not installed: {}", set.error());
}

Result<std::thread> DesktopTriggerSources::start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                                     std::chrono::milliseconds poll) {
  if (!state_) return Err{"SpeechMike listener started before the device was prepared"};
  // Cleared before the thread exists. Done inside the thread, it could wipe out a stop request
  // made right after this function returned.
  stop->store(false);
  speechmike::ListenerOptions options{poll, state_->config.vendor_id, state_->config.product_id,
                                      mock_hardware_};
  // Without a device the listener then sleeps until one arrives, rather than looking every 2 s.
  if (!mock_hardware_ && arrivals_)
    options.arrival_notices =
        arrivals_->watch_hid_arrivals([state = state_] { speechmike::notify_speechmike_arrival(*state); });
  try {
    // The lambda copies the shared pointers and the options, so the listener does not depend on
    // this object's lifetime.
    return std::thread([state = state_, stop, hid = hid_, options] {
      panic::run_guarded("speechmike listener",
                         [&] { speechmike::run_speechmike_listener(state, stop, hid, options); });
    });
  } catch (const std::system_error& e) {
    return Err{std::string("SpeechMike listener thread failed to start: ") + e.what()};
  }
}

Result<void> DesktopTriggerSources::register_hotkey(const std::string& combination,
                                                    const std::string& action) {
  return win_hotkeys::parse_hotkey_combo(*hotkeys_, combination, action);
}

void DesktopTriggerSources::set_hotkey_callback(ActionCallback callback) {
  auto table = hotkeys_->table.lock();
  if (table.ok()) table.value()->callback = std::move(callback);
}

void DesktopTriggerSources::set_double_tap_actions(std::map<std::string, std::string> actions) {
  (void)win_hotkeys::set_double_tap_actions(*hotkeys_, std::move(actions));
}

void DesktopTriggerSources::release_callbacks() {
  // The hook thread copies the callback and calls it outside the table's lock: only a stopped hook is
  // sure not to be inside a call into the shell.
  if (hook_started_.exchange(false)) hook_->stop();
  if (auto table = hotkeys_->table.lock(); table.ok()) {
    // Gives up the table's share of the emitter, so the table no longer keeps it alive.
    table.value()->app.reset();
    table.value()->callback = nullptr;
  }
  // The null becomes an empty std::function that replaces the stored callback; without a prepared
  // state both calls do nothing.
  set_speechmike_callback(nullptr);
  set_speechmike_status_callback(nullptr);
}

// The folder in the paths is UTF-8 text and has to be converted; the default folder is worked out
// only when none is given.
void use_log_folder_for_hid_trace(const SetupInputs& inputs, platform::PlatformFolders& folders) {
  speechmike::set_hid_trace_folder(inputs.paths.log_dir ? utf8::to_path(*inputs.paths.log_dir)
                                                        : shell::default_log_dir(folders, inputs.identifier));
}

}  // namespace vellorand::startup
