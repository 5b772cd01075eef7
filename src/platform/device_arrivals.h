// Arrival notices for HID devices: RegisterDeviceNotificationW for the HID device-interface class
// (GUID_DEVINTERFACE_HID, DBT_DEVTYP_DEVICEINTERFACE) on a message-only window of the watcher's own thread,
// which sleeps in GetMessageW until a WM_DEVICECHANGE with DBT_DEVICEARRIVAL comes. They let the
// SpeechMike listener sleep while no device is plugged in instead of looking for one every few seconds.
// Linux has no such notice here (hidraw would need udev): its watcher reports that it cannot watch.
#pragma once

#include <functional>

namespace vellorand::platform {

class DeviceArrivals {
 public:
  // Stops the watching thread, if any, and waits for it: `on_arrival` is not called after that.
  virtual ~DeviceArrivals() = default;

  // Starts watching, once per object; `on_arrival` runs on the watcher's thread for each HID interface that
  // arrives and must not block. False when arrivals cannot be watched (no window, the registration
  // refused, or a platform without notices): the caller then has to look for devices itself.
  virtual bool watch_hid_arrivals(std::function<void()> on_arrival) = 0;
};

// The answer of a platform without arrival notices.
class NoDeviceArrivals final : public DeviceArrivals {
 public:
  bool watch_hid_arrivals(std::function<void()>) override { return false; }
};

}  // namespace vellorand::platform
