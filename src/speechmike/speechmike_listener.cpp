#include "speechmike/speechmike_listener.h"

#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "speechmike/hid_trace.h"

namespace vellorand::speechmike {

namespace {

auto logger() {
  return log::get(kSpeechMikeLogTarget);
}

template <class T>
T must(Result<T> result) {
  if (!result.ok()) panic::raise(result.error());
  return std::move(result.value());
}

void must(Result<void> result) {
  if (!result.ok()) panic::raise(result.error());
}

void debug_and_trace(const std::string& line) {
  logger()->debug("{}", line);
  append_hid_trace(line);
}

}  // namespace

SpeechMikeListener::SpeechMikeListener(std::shared_ptr<SpeechMikeState> state, std::shared_ptr<HidApi> hid,
                                       ListenerOptions options)
    : state_(std::move(state)), hid_(std::move(hid)), options_(options) {}

void SpeechMikeListener::report_status(bool connected) {
  // Copied out, called after the lock is gone: the callback emits to the windows.
  StatusCallback callback;
  {
    auto slot = state_->status_callback.lock();
    if (!slot.ok()) panic::raise(std::string(kListenerStatusCallbackLockText));
    callback = *slot.value();
  }
  if (callback) callback(connected);
}

void SpeechMikeListener::start() {
  logger()->info("SpeechMike listener thread started");
  next_open_ = state_->clock.now();
  retry_until_ = next_open_ + kArrivalRetryWindow;
  connected_ = false;
  if (options_.mock_hardware) {
    report_status(true);
    connected_ = true;
  }
}

void SpeechMikeListener::turn() {
  if (must(speechmike_device_present(*state_))) {
    if (!connected_) {
      report_status(true);
      logger()->info("SpeechMike device connected.");
      connected_ = true;
    }
  } else {
    if (connected_) {
      report_status(false);
      logger()->info("SpeechMike device disconnected.");
      retry_until_ = state_->clock.now() + kArrivalRetryWindow;
    }
    connected_ = false;
    if (!options_.mock_hardware && state_->clock.now() >= next_open_) {
      OpenedDevice opened = open_speechmike_device(*hid_, options_.vendor_id, options_.product_id);
      if (opened.device) {
        must(set_speechmike_device(*state_, std::move(opened.device)));
        report_status(true);
        logger()->info("SpeechMike device connected.");
        connected_ = true;
      }
      next_open_ = state_->clock.now() + kReconnectInterval;
    }
  }

  const std::shared_ptr<SpeechMikeDevice> device = must(held_speechmike_device(*state_));
  if (!device) return;
  if (!device->speechmike_hid_connected()) {
    // The next turn reports the disconnection and starts the reconnect attempts.
    must(set_speechmike_device(*state_, nullptr));
    return;
  }
  const auto report = device->read_speechmike_report();
  if (!report) return;
  const bool trace = hid_trace_enabled();
  if (trace)
    debug_and_trace(fmt::format("SpeechMike report (len={}): {}", report->size(), report_text(*report)));
  const auto mask = report_mask(*report);
  if (!mask) {
    if (trace)
      debug_and_trace(
          fmt::format("SpeechMike report too short (len={}): {}", report->size(), report_text(*report)));
    return;
  }
  process_mask(*mask);
}

void SpeechMikeListener::device_arrived() {
  next_open_ = state_->clock.now();
  retry_until_ = next_open_ + kArrivalRetryWindow;
}

void SpeechMikeListener::process_mask(std::uint16_t mask) {
  // The first report after a connection only sets the baseline.
  bool ignore = false;
  {
    auto slot = must(state_->ignore_next_report.lock());
    ignore = std::exchange(*slot, false);
  }
  if (ignore) {
    *must(state_->last_mask.lock()) = mask;
    return;
  }
  const std::optional<Clock::SteadyTime> connected_at = *must(state_->connected_at.lock());
  if (connected_at && state_->clock.now() - *connected_at < connect_cooldown_from_env()) {
    *must(state_->last_mask.lock()) = mask;
    return;
  }

  // Edges are found under the mask lock; the callbacks run once it is released, so no emit or task
  // spawn happens under a lock and a slow callback never holds up the LED or the commands.
  std::vector<std::string> risen;
  {
    auto last = must(state_->last_mask.lock());
    const std::uint16_t old_mask = *last;
    *last = mask;
    if (old_mask == mask) return;
    risen = rising_buttons(state_->config.buttons, old_mask, mask);
  }
  if (risen.empty()) return;
  const SpeechMikeActionMap actions = *must(state_->actions.lock());
  ActionCallback callback = *must(state_->action_callback.lock());
  for (const auto& button : risen) {
    const auto action = actions.find(button);
    if (action == actions.end()) {
      if (hid_trace_enabled())
        debug_and_trace(fmt::format("SpeechMike button {} pressed without mapping", button));
      continue;
    }
    if (!callback) continue;
    logger()->debug("SpeechMike action {} -> {}", button, action->second);
    callback(action->second);
  }
}

SpeechMikeListener::NextTurn SpeechMikeListener::next_turn() const {
  using After = NextTurn::After;
  const std::shared_ptr<SpeechMikeDevice> device = must(held_speechmike_device(*state_));
  if (device) return {device->speechmike_report_may_be_ready() ? After::Poll : After::Arrival};
  if (options_.mock_hardware) return {After::Arrival};
  if (options_.arrival_notices && next_open_ > retry_until_) return {After::Arrival};
  return {After::ReconnectAttempt, next_open_};
}

void run_speechmike_listener(std::shared_ptr<SpeechMikeState> state, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<HidApi> hid, ListenerOptions options) {
  Clock& clock = state->clock;
  SpeechMikeState& shared = *state;
  SpeechMikeListener listener(std::move(state), std::move(hid), options);
  listener.start();
  while (!stop->load()) {
    listener.turn();
    const SpeechMikeListener::NextTurn next = listener.next_turn();
    // Polling a device that may have a report is the one steady wake-up; otherwise the thread sleeps
    // until its reconnect attempt, a device's arrival, a queued report or the stop.
    if (next.after == SpeechMikeListener::NextTurn::After::Poll) {
      clock.sleep_for(options.poll);
      continue;
    }
    const auto woken = [&] { return shared.woken || stop->load(); };
    std::unique_lock lock(shared.wake_mutex);
    if (next.after == SpeechMikeListener::NextTurn::After::ReconnectAttempt) {
      clock.wait_until(lock, shared.wake, next.reconnect_at, woken);
    } else {
      while (!clock.wait_until(lock, shared.wake, clock.now() + std::chrono::hours(1), woken)) {
      }
    }
    shared.woken = false;
    if (std::exchange(shared.arrived, false)) listener.device_arrived();
  }
  logger()->info("SpeechMike listener thread stopped");
}

}  // namespace vellorand::speechmike
