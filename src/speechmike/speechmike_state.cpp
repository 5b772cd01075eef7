#include "speechmike/speechmike_state.h"

#include "base/debug_text.h"
#include "base/log.h"

namespace vellorand::speechmike {

namespace {

auto logger() {
  return log::get(kSpeechMikeLogTarget);
}

std::string map_text(const SpeechMikeActionMap& map) {
  std::string text = "{";
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it != map.begin()) text += ", ";
    text += debug_text::quoted(it->first) + ": " + debug_text::quoted(it->second);
  }
  return text + "}";
}

template <class T>
Result<void> replace(Guarded<T>& slot, T value) {
  auto held = slot.lock();
  if (!held.ok()) return Err{held.error()};
  *held.value() = std::move(value);
  return {};
}

}  // namespace

SpeechMikeState::SpeechMikeState(SpeechMikeConfig config_in, std::shared_ptr<SpeechMikeDevice> device_in,
                                 Clock& clock_in)
    : config(std::move(config_in)), clock(clock_in) {
  if (device_in) {
    **connected_at.lock() = clock.now();
    **ignore_next_report.lock() = true;
    **device.lock() = std::move(device_in);
  }
}

Result<bool> speechmike_device_present(SpeechMikeState& state) {
  auto device = state.device.lock();
  if (!device.ok()) return Err{device.error()};
  return *device.value() != nullptr;
}

Result<std::shared_ptr<SpeechMikeDevice>> held_speechmike_device(SpeechMikeState& state) {
  auto device = state.device.lock();
  if (!device.ok()) return Err{device.error()};
  return *device.value();
}

Result<void> set_speechmike_device(SpeechMikeState& state, std::shared_ptr<SpeechMikeDevice> device) {
  const bool present = device != nullptr;
  if (auto stored = replace(state.device, std::move(device)); !stored.ok()) return stored;
  if (present) {
    (void)replace(state.last_mask, std::uint16_t{0});
    (void)replace(state.ignore_next_report, true);
    (void)replace(state.connected_at, std::optional<Clock::SteadyTime>(state.clock.now()));
  } else {
    (void)replace(state.connected_at, std::optional<Clock::SteadyTime>());
  }
  return {};
}

Result<void> set_speechmike_actions(SpeechMikeState& state, SpeechMikeActionMap actions) {
  const std::string text = map_text(actions);
  if (auto stored = replace(state.actions, std::move(actions)); !stored.ok()) return stored;
  logger()->debug("SpeechMike action mapping updated: {}", text);
  return {};
}

Result<void> set_speechmike_callback(SpeechMikeState& state, ActionCallback callback) {
  return replace(state.action_callback, std::move(callback));
}

Result<void> set_speechmike_status_callback(SpeechMikeState& state, StatusCallback callback) {
  return replace(state.status_callback, std::move(callback));
}

bool speechmike_is_connected(SpeechMikeState& state, bool mock_hardware) {
  if (mock_hardware) return true;
  auto present = speechmike_device_present(state);
  return present.ok() && present.value();
}

Result<void> request_speechmike_led(SpeechMikeState& state, bool on) {
  // The slot's lock is let go before the write: the write may wait for a 10 ms read.
  auto device = held_speechmike_device(state);
  if (!device.ok()) return Err{device.error()};
  if (!device.value()) {
    logger()->debug("SpeechMike LED request ignored (no device)");
    return {};
  }
  logger()->debug("SpeechMike LED request: {}", on);
  if (auto failed = device.value()->write_speechmike_led(on)) return Err{failed->message()};
  return {};
}

void forward_speechmike_status(window_events::WindowEvents& events, bool connected) {
  const json::Json payload(connected);
  (void)events.emit_to_all_windows(kStatusEvent, payload);
  (void)events.emit_to_window("badge", kStatusEvent, payload);
  (void)events.emit_to_window("main", kStatusEvent, payload);
}

void wake_speechmike_listener(SpeechMikeState& state) {
  {
    std::lock_guard lock(state.wake_mutex);
    state.woken = true;
  }
  state.wake.notify_all();
}

void notify_speechmike_arrival(SpeechMikeState& state) {
  {
    std::lock_guard lock(state.wake_mutex);
    state.arrived = true;
    state.woken = true;
  }
  state.wake.notify_all();
}

Result<void> queue_mock_speechmike_press(SpeechMikeState& state, MockSpeechMikeDevice& device,
                                         Report report) {
  auto queued = device.queue_report(std::move(report));
  if (queued.ok()) wake_speechmike_listener(state);
  return queued;
}

std::vector<Report> mock_press_reports(std::uint16_t mask) {
  Report press(10, 0);
  press[8] = static_cast<std::uint8_t>(mask & 0xFF);
  press[9] = static_cast<std::uint8_t>(mask >> 8);
  return {press, Report(10, 0)};
}

std::optional<std::uint16_t> report_mask(const Report& report) {
  if (report.size() < 2) return std::nullopt;
  const std::size_t low = report.size() >= 10 ? 8 : report.size() - 2;
  return static_cast<std::uint16_t>(report[low] | (report[low + 1] << 8));
}

std::vector<std::string> rising_buttons(const std::map<std::uint16_t, std::string>& buttons,
                                        std::uint16_t old_mask, std::uint16_t new_mask) {
  const std::uint16_t risen = static_cast<std::uint16_t>((old_mask ^ new_mask) & new_mask);
  std::vector<std::string> names;
  for (const auto& [bit, name] : buttons) {
    if ((risen & bit) != 0) names.push_back(name);
  }
  return names;
}

}  // namespace vellorand::speechmike
