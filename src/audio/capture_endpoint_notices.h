// Notices of the system's capture devices: on Windows the endpoint notifications of the multimedia device
// enumerator (IMMDeviceEnumerator::RegisterEndpointNotificationCallback), which say that an endpoint was
// added, removed or changed state, or that another capture endpoint became the default. They tell the audio
// host that the device list PortAudio took when it was initialised may be out of date. Elsewhere there are
// none.
#pragma once

#include <functional>
#include <memory>

namespace vellorand::audio {

// Registered for its life. Destroying it unregisters and waits for a notice being delivered: `on_change`
// is not called after that.
class CaptureEndpointNotices {
 public:
  virtual ~CaptureEndpointNotices() = default;
};

// `on_change` runs on a thread of the system's and must not block. None when the platform gives no such
// notices or the registration failed: the caller then has to assume that any list may be out of date.
std::unique_ptr<CaptureEndpointNotices> watch_capture_endpoints(std::function<void()> on_change);

}  // namespace vellorand::audio
