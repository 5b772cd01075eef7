// HID arrival notices on Windows (platform/device_arrivals.h).
#pragma once

#include <windows.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/device_arrivals.h"

namespace vellorand::platform::win32 {

class Win32DeviceArrivals final : public DeviceArrivals {
 public:
  Win32DeviceArrivals() = default;
  ~Win32DeviceArrivals() override;
  Win32DeviceArrivals(const Win32DeviceArrivals&) = delete;
  Win32DeviceArrivals& operator=(const Win32DeviceArrivals&) = delete;

  bool watch_hid_arrivals(std::function<void()> on_arrival) override;

 private:
  void run(std::promise<bool> started);

  std::function<void()> on_arrival_;  // set before the thread starts, read only by it
  std::thread thread_;
  DWORD thread_id_ = 0;  // written by the thread before it reports its start
};

}  // namespace vellorand::platform::win32
