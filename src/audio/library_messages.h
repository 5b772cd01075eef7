// The sound libraries below PortAudio print their own complaints on standard error while PortAudio lists
// devices (on Linux, ALSA about every device of its configuration that this machine lacks, JACK about a
// server that is not running): dozens of lines on the terminal of a program that works. They go to the
// program's log at debug level instead. Called once, before PortAudio initialises; any thread.
#pragma once

namespace vellorand::audio {

void route_sound_library_messages_to_log();

}  // namespace vellorand::audio
