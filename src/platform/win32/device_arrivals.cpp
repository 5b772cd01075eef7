#include "platform/win32/device_arrivals.h"

#include <dbt.h>

#include "platform/win32/handles.h"

namespace vellorand::platform::win32 {
namespace {

// GUID_DEVINTERFACE_HID {4D1E55B2-F16F-11CF-88CB-001111000030}, spelled out: hidclass.h would bring the
// whole driver kit's headers along.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr wchar_t kWindowClass[] = L"VellorandHidArrivals";

LRESULT CALLBACK arrivals_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DEVICECHANGE && wparam == DBT_DEVICEARRIVAL) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
    auto* on_arrival = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && on_arrival != nullptr)
      (*on_arrival)();
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Win32DeviceArrivals::~Win32DeviceArrivals() {
  if (!thread_.joinable()) return;
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

bool Win32DeviceArrivals::watch_hid_arrivals(std::function<void()> on_arrival) {
  if (thread_.joinable()) return false;
  on_arrival_ = std::move(on_arrival);
  std::promise<bool> started;
  std::future<bool> answer = started.get_future();
  thread_ = std::thread([this, started = std::move(started)]() mutable { run(std::move(started)); });
  const bool watching = answer.get();
  if (!watching) thread_.join();
  return watching;
}

// The window, the registration and the message loop live on this thread; it sleeps in GetMessageW between
// notices and ends at the WM_QUIT the destructor posts.
void Win32DeviceArrivals::run(std::promise<bool> started) {
  thread_id_ = GetCurrentThreadId();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = arrivals_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  // A second watcher in the process finds the class registered already.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    started.set_value(false);
    return;
  }
  const UniqueWindow window(
      CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
  if (!window) {
    started.set_value(false);
    return;
  }
  SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&on_arrival_));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kHidInterfaceClass;
  const UniqueDeviceNotification registration(
      RegisterDeviceNotificationW(window.get(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
  if (!registration) {
    started.set_value(false);
    return;
  }
  // The queue exists (the window made it) before the destructor can post its WM_QUIT.
  started.set_value(true);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

}  // namespace vellorand::platform::win32
