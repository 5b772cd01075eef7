// The SpeechMike listener thread: keeps a SpeechMike connected, polls one report per turn, turns the
// rising edge of a mapped button into its action and reports connection changes through the status
// callback (one call per transition). Time comes from the state's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "speechmike/hid_api.h"
#include "speechmike/speechmike_state.h"

namespace vellorand::speechmike {

inline constexpr auto kReconnectInterval = std::chrono::seconds(2);
// With arrival notices, how long after the start, an arrival or a disconnection the reconnect attempts go
// on: a device may appear before it can be opened, and a read error may leave the device plugged in.
inline constexpr auto kArrivalRetryWindow = std::chrono::seconds(10);

struct ListenerOptions {
  std::chrono::milliseconds poll{100};
  std::uint16_t vendor_id = kDefaultVendorId;
  std::uint16_t product_id = kDefaultProductId;
  bool mock_hardware = false;
  // The platform reports HID arrivals (notify_speechmike_arrival): without a device the listener sleeps
  // until one arrives instead of trying to open every reconnect interval.
  bool arrival_notices = false;
};

// One listener's connection bookkeeping; `run_speechmike_listener` drives it. A poisoned slot lock is
// fatal to the thread: it is raised as a panic with the slot's failure text.
class SpeechMikeListener {
 public:
  SpeechMikeListener(std::shared_ptr<SpeechMikeState> state, std::shared_ptr<HidApi> hid,
                     ListenerOptions options);

  // Step before the first turn: the start line, and in mock-hardware mode the status true.
  void start();
  // One poll: connection changes, reconnect attempts, one report read and processed.
  void turn();
  // A HID interface arrived: the next turn tries to open at once, and the attempts go on for a while.
  void device_arrived();
  // What the next turn waits for: the poll interval with a device that may have a report, the next
  // reconnect attempt without a device (with arrival notices only within the retry window, else an
  // arrival), a queued report with mock hardware and an empty queue.
  struct NextTurn {
    enum class After { Poll, ReconnectAttempt, Arrival } after = After::Poll;
    Clock::SteadyTime reconnect_at{};  // After::ReconnectAttempt
  };
  NextTurn next_turn() const;

 private:
  void report_status(bool connected);
  void process_mask(std::uint16_t mask);

  std::shared_ptr<SpeechMikeState> state_;
  std::shared_ptr<HidApi> hid_;
  ListenerOptions options_;
  bool connected_ = false;
  Clock::SteadyTime next_open_{};
  Clock::SteadyTime retry_until_{};  // with arrival notices: no reconnect attempt is due after it
};

// The thread body: start, then a turn and a wait until the next turn is due, an arrival or a stop, until
// `stop` is set (whoever sets it wakes the listener).
void run_speechmike_listener(std::shared_ptr<SpeechMikeState> state, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<HidApi> hid, ListenerOptions options);

}  // namespace vellorand::speechmike
