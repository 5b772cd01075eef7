#include "audio/level_forwarder.h"

namespace vellorand::audio {

void run_level_forwarder(Receiver<AudioLevelSample> levels,
                         std::shared_ptr<window_events::WindowEvents> events) {
  while (auto sample = levels.recv()) {
    if (!events) continue;
    const json::OrderedJson payload = to_json(*sample);
    for (const std::string_view window : {"main", "badge"}) {
      (void)events->emit_to_window(window, kRecordingAudioLevelEvent, payload);
    }
  }
}

}  // namespace vellorand::audio
