// The AudioHost over PortAudio, through one host API (portaudio_host_api.h): ALSA on Linux, WASAPI alone
// on Windows.
#pragma once

#include <memory>

#include "audio/audio_host.h"

namespace vellorand::audio {

// Initialises PortAudio for the life of the host, at its first use (listing devices or opening one). When
// initialisation fails the host still exists: listing devices reports the library's error and there is no
// default input device. Devices are those PortAudio found at initialisation.
std::shared_ptr<AudioHost> make_portaudio_host();

// How many times this process has initialised PortAudio (each host at most once). Start-up cost checks
// read it: set-up alone must leave the library alone.
int portaudio_initialisations();

}  // namespace vellorand::audio
