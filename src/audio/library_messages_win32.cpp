#include "audio/library_messages.h"

namespace vellorand::audio {

// PortAudio's Windows host APIs report through PortAudio's own errors and print nothing.
void route_sound_library_messages_to_log() {}

}  // namespace vellorand::audio
