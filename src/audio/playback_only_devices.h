// Listing the microphones must not leave the long-running program carrying the libraries of output
// devices: the system's audio layer may load a plug-in for every device it knows while PortAudio asks.
// Called once, before PortAudio initialises.
#pragma once

namespace vellorand::audio {

// Takes the devices that can only play out of what PortAudio will open.
void leave_out_playback_only_devices();

}  // namespace vellorand::audio
