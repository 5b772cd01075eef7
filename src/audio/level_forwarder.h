// The level-forwarder thread: live level samples from the capture stream to the "main" and "badge" windows.
#pragma once

#include <memory>

#include "audio/audio_services.h"
#include "audio/level_meter.h"
#include "base/channel.h"
#include "window_events/window_events.h"

namespace vellorand::audio {

// Emits each sample as `recording_audio_level` to "main", then to "badge"; a failed emit is ignored.
// Returns when the channel closes, which happens when the capture stream (the only sender) is dropped.
void run_level_forwarder(Receiver<AudioLevelSample> levels,
                         std::shared_ptr<window_events::WindowEvents> events);

}  // namespace vellorand::audio
