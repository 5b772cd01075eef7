#include "audio/playback_only_devices.h"

namespace vellorand::audio {

// WASAPI and WMME list capture endpoints through the system's own device list; no plug-in is loaded.
void leave_out_playback_only_devices() {}

}  // namespace vellorand::audio
