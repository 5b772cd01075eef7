#include "audio/capture_endpoint_notices.h"

namespace vellorand::audio {

// ALSA and PortAudio say nothing when a device comes or goes.
std::unique_ptr<CaptureEndpointNotices> watch_capture_endpoints(std::function<void()>) {
  return nullptr;
}

}  // namespace vellorand::audio
