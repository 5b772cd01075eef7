// The AudioHost over PortAudio: ALSA or PulseAudio on Linux, WASAPI on Windows.
#pragma once

#include <memory>

#include "audio/audio_host.h"

namespace vellorand::audio {

// Initialises PortAudio for the life of the host. When initialisation fails the host still exists: listing
// devices reports the library's error and there is no default input device. Devices are those PortAudio
// found at initialisation.
std::shared_ptr<AudioHost> make_portaudio_host();

}  // namespace vellorand::audio
