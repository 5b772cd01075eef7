// Which of PortAudio's host APIs the capture uses. PortAudio lists each device once per host API it was
// built with; on Windows MME comes first, with names cut at 31 characters and its "Sound Mapper" as the
// default input, so the device list, the default device and the streams all come from WASAPI alone, picked
// by its type. Elsewhere the library's default host API (ALSA here).
#pragma once

namespace vellorand::audio {

// The host API's index (PaHostApiIndex), or PortAudio's negative error code when the build lacks it. Call
// with PortAudio initialised, under its lock.
int capture_host_api();

}  // namespace vellorand::audio
