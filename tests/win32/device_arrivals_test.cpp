// HID arrival notices: the watcher's message-only window takes the WM_DEVICECHANGE that Windows sends for
// a registered device interface class, and ends with its object. Wine has no HID devices to plug in: the
// notice is sent to the window as the system sends it.
#include "platform/win32/device_arrivals.h"

#include <dbt.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace vellorand::platform::win32 {
namespace {

HWND watcher_window() {
  return FindWindowExW(HWND_MESSAGE, nullptr, L"VellorandHidArrivals", nullptr);
}

LRESULT send_change(HWND window, WPARAM what, DWORD device_type) {
  DEV_BROADCAST_DEVICEINTERFACE_W notice{};
  notice.dbcc_size = sizeof(notice);
  notice.dbcc_devicetype = device_type;
  return SendMessageW(window, WM_DEVICECHANGE, what, reinterpret_cast<LPARAM>(&notice));
}

TEST(DeviceArrivals, AnArrivalOfADeviceInterfaceCallsBackAndTheWatcherEndsWithItsObject) {
  std::atomic<int> arrivals{0};
  {
    Win32DeviceArrivals watcher;
    ASSERT_TRUE(watcher.watch_hid_arrivals([&] { ++arrivals; }));
    EXPECT_FALSE(watcher.watch_hid_arrivals([] {})) << "one watch per object";
    const HWND window = watcher_window();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId()) << "a thread of its own";

    send_change(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(arrivals.load(), 1);
    send_change(window, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    send_change(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME);
    EXPECT_EQ(arrivals.load(), 1) << "removals and other device types are not arrivals";
  }
  EXPECT_EQ(watcher_window(), nullptr) << "the window went with the watcher";
}

}  // namespace
}  // namespace vellorand::platform::win32
