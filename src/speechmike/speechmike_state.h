// The shared SpeechMike state: created once at set-up, shared by the listener thread, the commands and
// the recording workflows. Each slot has its own lock, named by the text its users report when that lock
// is poisoned. The listener is the only thread that reads reports and opens the device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/result.h"
#include "speechmike/speechmike_config.h"
#include "speechmike/speechmike_device.h"
#include "window_events/window_events.h"

namespace vellorand::speechmike {

inline constexpr std::string_view kDeviceLockText = "speechmike device";
inline constexpr std::string_view kActionsLockText = "speechmike actions";
inline constexpr std::string_view kConnectedLockText = "speechmike connected";
inline constexpr std::string_view kCallbackLockText = "speechmike callback";
inline constexpr std::string_view kStatusCallbackLockText = "speechmike conn callback";
// What the listener reports when it finds the status callback's lock poisoned.
inline constexpr std::string_view kListenerStatusCallbackLockText = "cb";
inline constexpr std::string_view kMaskLockText = "speechmike mask";
inline constexpr std::string_view kIgnoreLockText = "speechmike ignore";
inline constexpr std::string_view kStatusEvent = "speechmike_status";

// Button name ("REC", "F1", ...) -> trigger action name. A key that is not a button name never fires.
using SpeechMikeActionMap = std::map<std::string, std::string>;
using ActionCallback = std::function<void(const std::string& action)>;
using StatusCallback = std::function<void(bool connected)>;

struct SpeechMikeState {
  // A state created with a device starts as freshly connected: its first report only sets the baseline.
  SpeechMikeState(SpeechMikeConfig config, std::shared_ptr<SpeechMikeDevice> device,
                  Clock& clock = system_clock());
  SpeechMikeState(const SpeechMikeState&) = delete;
  SpeechMikeState& operator=(const SpeechMikeState&) = delete;

  const SpeechMikeConfig config;  // button table and ids; no lock
  Clock& clock;                   // connection instants, the cool-down and the listener's sleeps

  Guarded<std::shared_ptr<SpeechMikeDevice>> device{std::string(kDeviceLockText)};
  Guarded<SpeechMikeActionMap> actions{std::string(kActionsLockText)};
  Guarded<std::optional<Clock::SteadyTime>> connected_at{std::string(kConnectedLockText)};
  Guarded<ActionCallback> action_callback{std::string(kCallbackLockText)};
  Guarded<StatusCallback> status_callback{std::string(kStatusCallbackLockText)};
  Guarded<std::uint16_t> last_mask{std::uint16_t{0}, std::string(kMaskLockText)};
  Guarded<bool> ignore_next_report{false, std::string(kIgnoreLockText)};

  // Ends the listener's idle wait early: a report queued on the simulated device, a HID device that
  // arrived, or a stop.
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool woken = false;    // guarded by wake_mutex; the listener clears it when it wakes
  bool arrived = false;  // guarded by wake_mutex; a HID interface arrived since the listener last woke
};

// Wakes the listener out of its idle wait (set its stop flag first to end it).
void wake_speechmike_listener(SpeechMikeState& state);
// Tells the listener that a HID interface arrived: it tries to open the SpeechMike at once. Any thread.
void notify_speechmike_arrival(SpeechMikeState& state);

// Whether the device slot holds a device; the slot's failure text when poisoned.
Result<bool> speechmike_device_present(SpeechMikeState& state);
// A shared reference to the held device (null when none).
Result<std::shared_ptr<SpeechMikeDevice>> held_speechmike_device(SpeechMikeState& state);

// Stores the device (or none). With a device the baseline starts again: last mask 0, the next report
// ignored, connected now; with none only the connection instant is cleared. A poisoned flag slot keeps its
// value; a poisoned device slot is the error.
Result<void> set_speechmike_device(SpeechMikeState& state, std::shared_ptr<SpeechMikeDevice> device);

// Replaces the action map (debug line "SpeechMike action mapping updated: ...").
Result<void> set_speechmike_actions(SpeechMikeState& state, SpeechMikeActionMap actions);
Result<void> set_speechmike_callback(SpeechMikeState& state, ActionCallback callback);
Result<void> set_speechmike_status_callback(SpeechMikeState& state, StatusCallback callback);

// True in mock-hardware mode, else whether a device is held (a poisoned slot counts as none).
bool speechmike_is_connected(SpeechMikeState& state, bool mock_hardware);

// Switches the record LED of the held device; no device is success. The error's display text on failure
// ("led update failed: ..."), or "speechmike device" when the slot is poisoned.
Result<void> request_speechmike_led(SpeechMikeState& state, bool on);

// The connection callback: `speechmike_status` with the boolean to all windows, then to "badge", then to
// "main". Failures are ignored.
void forward_speechmike_status(window_events::WindowEvents& events, bool connected);

// Appends one report to the simulated device's queue and wakes the listener to read it.
Result<void> queue_mock_speechmike_press(SpeechMikeState& state, MockSpeechMikeDevice& device, Report report);
// What a simulated press of `mask` queues: the press (mask little-endian in bytes 8 and 9 of ten) and
// the release (ten zero bytes).
std::vector<Report> mock_press_reports(std::uint16_t mask);

// The button mask of a report: bytes 8-9 (little-endian) of a report of 10 bytes or more, the last two
// bytes of one of 2 to 9 bytes, none for 0 or 1 byte.
std::optional<std::uint16_t> report_mask(const Report& report);
// Names of the buttons whose bit rose from `old_mask` to `new_mask`, in mask order.
std::vector<std::string> rising_buttons(const std::map<std::uint16_t, std::string>& buttons,
                                        std::uint16_t old_mask, std::uint16_t new_mask);

}  // namespace vellorand::speechmike
