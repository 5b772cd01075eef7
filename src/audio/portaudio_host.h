// The AudioHost over PortAudio, through one host API (portaudio_host_api.h): ALSA on Linux, WASAPI alone
// on Windows.
#pragma once

#include <memory>

#include "audio/audio_host.h"

namespace vellorand::audio {

// Initialises PortAudio at the host's first use (listing devices or opening one). When initialisation
// fails the host still exists: listing devices reports the library's error and there is no default input
// device. Devices are those PortAudio found at its last initialisation; refresh_devices initialises it
// again when the capture devices may have changed since (capture_device_watch.h).
std::shared_ptr<AudioHost> make_portaudio_host();

// The failure text of the lock that serialises the library's calls.
inline constexpr const char* kAudioLibraryLockText = "audio library lock poisoned";

// How many times this process has initialised PortAudio. Start-up cost checks read it: set-up alone must
// leave the library alone.
int portaudio_initialisations();

}  // namespace vellorand::audio
