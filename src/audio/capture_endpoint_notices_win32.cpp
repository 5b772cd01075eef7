#include <windows.h>
// after windows.h, which they build on
#include <mmdeviceapi.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "audio/capture_endpoint_notices.h"
#include "base/panic.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/handles.h"

namespace vellorand::audio {
namespace {

using platform::win32::ComPtr;
using platform::win32::ComScope;

// The client the enumerator calls, from threads of its own. Reference-counted by COM: the enumerator
// keeps it while it is registered and may still be delivering a notice after the unregistration.
class EndpointClient final : public IMMNotificationClient {
 public:
  explicit EndpointClient(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return changed(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return changed(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return changed(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole, LPCWSTR) override {
    return flow == eRender ? S_OK : changed();
  }
  // Names, formats and volumes change often and leave the device list as it is.
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  ~EndpointClient() = default;
  HRESULT changed() {
    panic::run_guarded("audio endpoint notice", [&] { on_change_(); });
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
  const std::function<void()> on_change_;
};

// The registration lives on a thread of its own that holds the multithreaded apartment (the enumerator
// and the client belong to it) and sleeps until the watch ends.
class Win32CaptureEndpointNotices final : public CaptureEndpointNotices {
 public:
  ~Win32CaptureEndpointNotices() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool start(std::function<void()> on_change) {
    std::promise<bool> started;
    std::future<bool> answer = started.get_future();
    thread_ = std::thread([this, on_change = std::move(on_change), started = std::move(started)]() mutable {
      run(std::move(on_change), started);
    });
    return answer.get();
  }

 private:
  void run(std::function<void()> on_change, std::promise<bool>& started) {
    const ComScope com(COINIT_MULTITHREADED);
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!com.usable() || FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                                 __uuidof(IMMDeviceEnumerator), enumerator.out_void()))) {
      started.set_value(false);
      return;
    }
    ComPtr<EndpointClient> client;
    *client.out() = new EndpointClient(std::move(on_change));
    if (FAILED(enumerator->RegisterEndpointNotificationCallback(client.get()))) {
      started.set_value(false);
      return;
    }
    started.set_value(true);
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_; });
    }
    enumerator->UnregisterEndpointNotificationCallback(client.get());
  }

  std::mutex mutex_;  // guards ending_
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CaptureEndpointNotices> watch_capture_endpoints(std::function<void()> on_change) {
  auto notices = std::make_unique<Win32CaptureEndpointNotices>();
  try {
    if (!notices->start(std::move(on_change))) return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
  return notices;
}

}  // namespace vellorand::audio
