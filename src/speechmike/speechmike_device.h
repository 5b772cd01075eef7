// The SpeechMike device: the opened HID interface (or the simulated device of mock-hardware mode) that
// the listener reads button reports from and the recording workflows switch the record LED on.
//
// Threads: the listener thread reads and opens; LED writes come from workflow tasks and the
// `set_record_led` command. The HID device's lock serialises them, so a write waits at most one 10 ms read.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "speechmike/hid_api.h"

namespace vellorand::speechmike {

inline constexpr std::string_view kRealDeviceLogTarget = "app_lib::speechmike::real_device";
inline constexpr std::string_view kSpeechMikeLogTarget = "app_lib::speechmike";
inline constexpr std::string_view kMockQueueLockText = "speechmike queue";

enum class SpeechMikeErrorKind { DeviceUnavailable, ReadFailed, LedFailed };

struct SpeechMikeError {
  SpeechMikeErrorKind kind = SpeechMikeErrorKind::DeviceUnavailable;
  std::string detail;  // ReadFailed, LedFailed

  // "device unavailable", "device read failed: {}", "led update failed: {}".
  std::string message() const;
  // "DeviceUnavailable", "ReadFailed", "LedFailed".
  std::string_view debug_name() const;
};

using Report = std::vector<std::uint8_t>;

class SpeechMikeDevice {
 public:
  virtual ~SpeechMikeDevice() = default;
  // One input report, or nothing: no report within the time-out, or a failure.
  virtual std::optional<Report> read_speechmike_report() = 0;
  // Nothing on success.
  virtual std::optional<SpeechMikeError> write_speechmike_led(bool on) = 0;
  // Whether the device is still usable; read without a lock.
  virtual bool speechmike_hid_connected() const = 0;
  // Whether a read may find a report now. Hardware is polled, so always; the simulated device only
  // while its queue holds one: the listener then waits for the next arrival instead of polling.
  virtual bool speechmike_report_may_be_ready() const { return true; }
};

// An opened HID interface. Connected from the open until a read or an LED write fails; never connected
// again (a new connection makes a new object). The handle closes when the last reference goes.
class HidSpeechMikeDevice final : public SpeechMikeDevice {
 public:
  explicit HidSpeechMikeDevice(std::unique_ptr<HidHandle> handle);

  // Waits at most 10 ms for a report.
  std::optional<Report> read_speechmike_report() override;
  // The 10-byte LED output report: byte 1 = 0x02, byte 7 = 0x0C on / 0x00 off.
  std::optional<SpeechMikeError> write_speechmike_led(bool on) override;
  bool speechmike_hid_connected() const override;

 private:
  Guarded<std::unique_ptr<HidHandle>> handle_;
  std::atomic<bool> connected_{true};
};

// The simulated device of mock-hardware mode: reports come from a queue the front-end fills
// (`mock_speechmike_press`), first in, first out; always connected.
class MockSpeechMikeDevice final : public SpeechMikeDevice {
 public:
  std::optional<Report> read_speechmike_report() override;
  std::optional<SpeechMikeError> write_speechmike_led(bool on) override;
  bool speechmike_hid_connected() const override { return true; }
  bool speechmike_report_may_be_ready() const override;

  // Appends one report; "speechmike queue" when the queue's lock is poisoned.
  Result<void> queue_report(Report report);
  bool led_on() const { return led_.load(); }

 private:
  mutable Guarded<std::deque<Report>> queue_{std::string(kMockQueueLockText)};
  std::atomic<bool> led_{false};
};

// A device, or DeviceUnavailable.
struct OpenedDevice {
  std::shared_ptr<SpeechMikeDevice> device;
  std::optional<SpeechMikeError> error;
};

// Enumerates every HID interface, opens and scores the candidates and keeps the best (ties: the first
// in enumeration order); the others are closed. Reads `VELLORAND_SPEECHMIKE_USAGE_PAGE` and
// `_INTERFACE` at each call. Listener thread or set-up only.
OpenedDevice open_speechmike_device(HidApi& hid, std::uint16_t vendor_id, std::uint16_t product_id);

// "[0, 2, 255]": the bytes of a report as the log lines show them.
std::string report_text(const Report& report);

}  // namespace vellorand::speechmike
