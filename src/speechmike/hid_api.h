// The few hidapi calls the SpeechMike uses, as one small interface: hid_init, hid_enumerate (with
// hid_free_enumeration), hid_open_path, hid_read_timeout, hid_write, hid_error and hid_close. The
// adapter (hidapi_adapter.h) makes the real calls; tests script a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vellorand::speechmike {

// One entry of hid_enumerate.
struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> product;
  std::optional<std::string> manufacturer;
  std::uint16_t usage = 0;
  std::uint16_t usage_page = 0;
  int interface_number = -1;
};

// One open device (hid_open_path); the destructor is hid_close. Not thread-safe: the owner serialises
// calls (the SpeechMike device lock).
class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // hid_read_timeout: the number of bytes read into `buffer`, 0 when no report came within the time-out,
  // or the library's error text.
  virtual Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
  // hid_write of one output report (first byte the report id); the library's error text on failure.
  virtual Result<void> write(std::span<const std::uint8_t> report) = 0;
};

class HidApi {
 public:
  virtual ~HidApi() = default;
  // hid_init; the library's error text on failure. Calling it again after a success is harmless.
  virtual Result<void> init() = 0;
  // hid_enumerate(0, 0): every HID interface of the machine, in the library's order.
  virtual std::vector<HidDeviceInfo> enumerate() = 0;
  // hid_open_path; the library's error text on failure.
  virtual Result<std::unique_ptr<HidHandle>> open_path(const std::string& path) = 0;
};

}  // namespace vellorand::speechmike
