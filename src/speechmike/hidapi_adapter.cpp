#include "speechmike/hidapi_adapter.h"

#include <hidapi.h>

#include <mutex>
#include <string_view>

namespace vellorand::speechmike {

namespace {

// hidapi's texts are wide strings (UTF-32 here, UTF-16 on Windows); surrogate pairs are joined.
std::string narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    auto cp = static_cast<char32_t>(*p);
    if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
      ++p;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string error_text(hid_device* device) {
  std::string text = narrow(hid_error(device));
  return text.empty() ? std::string("unknown HID error") : text;
}

class HidapiHandle final : public HidHandle {
 public:
  explicit HidapiHandle(hid_device* device) : device_(device) {}
  ~HidapiHandle() override { hid_close(device_); }
  HidapiHandle(const HidapiHandle&) = delete;
  HidapiHandle& operator=(const HidapiHandle&) = delete;

  Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
    const int read = hid_read_timeout(device_, buffer.data(), buffer.size(), timeout_ms);
    if (read < 0) return Err{error_text(device_)};
    return static_cast<std::size_t>(read);
  }

  Result<void> write(std::span<const std::uint8_t> report) override {
    if (hid_write(device_, report.data(), report.size()) < 0) return Err{error_text(device_)};
    return {};
  }

 private:
  hid_device* device_;
};

class HidapiLibrary final : public HidApi {
 public:
  Result<void> init() override {
    // hid_init is not safe to run twice at once; the listener and set-up may both open.
    std::lock_guard lock(mutex_);
    if (initialised_) return {};
    if (hid_init() != 0) return Err{error_text(nullptr)};
    initialised_ = true;
    return {};
  }

  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> devices;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
      HidDeviceInfo device;
      device.path = info->path != nullptr ? info->path : "";
      device.vendor_id = info->vendor_id;
      device.product_id = info->product_id;
      if (info->product_string != nullptr) device.product = narrow(info->product_string);
      if (info->manufacturer_string != nullptr) device.manufacturer = narrow(info->manufacturer_string);
      device.usage = info->usage;
      device.usage_page = info->usage_page;
      device.interface_number = info->interface_number;
      devices.push_back(std::move(device));
    }
    hid_free_enumeration(list);
    return devices;
  }

  Result<std::unique_ptr<HidHandle>> open_path(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return Err{error_text(nullptr)};
    return std::unique_ptr<HidHandle>(std::make_unique<HidapiHandle>(device));
  }

 private:
  std::mutex mutex_;
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<HidApi> hidapi_library() {
  static const auto library = std::make_shared<HidapiLibrary>();
  return library;
}

}  // namespace vellorand::speechmike
