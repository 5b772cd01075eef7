// Whether the system's capture devices may have changed since the audio library listed them. PortAudio
// lists devices only when it is initialised; the host initialises it again when this says so.
// - Windows: the endpoint notices of the multimedia device enumerator
//   (IMMDeviceEnumerator::RegisterEndpointNotificationCallback): an endpoint added, removed or changed in
//   state, or another default capture endpoint.
// - Linux, where nothing gives notice: what ALSA lists follows its sound cards (/dev/snd) and its
//   configuration files (ALSA_CONFIG_PATH, or alsa.conf and the files it reads), so a change of either.
#pragma once

#include <memory>

namespace vellorand::audio {

class CaptureDeviceWatch {
 public:
  // Destroying it ends the watch: Windows' registration is undone.
  virtual ~CaptureDeviceWatch() = default;

  // True when the devices may have changed since the last call that answered true (the first call answers
  // true); the change then counts as seen. Call it right before listing: a change during the listing
  // counts for the next one. Not thread-safe: the host calls it under its library lock.
  virtual bool outdated() = 0;
};

// None when the watch cannot be set up (Windows' registration refused): every list may then be out of date.
std::unique_ptr<CaptureDeviceWatch> watch_capture_devices();

}  // namespace vellorand::audio
