#include <alsa/asoundlib.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "audio/playback_only_devices.h"

namespace vellorand::audio {
namespace {

// ALSA plug-in types that can only play: never a microphone.
constexpr std::string_view kPlaybackOnlyAlsaTypes[] = {"a52", "upmix", "vdownmix"};

}  // namespace

// PortAudio lists ALSA's devices by opening every PCM of ALSA's configuration, and opening one loads its
// plug-in and the libraries behind it for the rest of the run (the AC-3 encoder alone pulls in
// libavcodec and its codecs). The devices that can only play are taken out of ALSA's loaded configuration
// before PortAudio reads it; ALSA keeps that tree until one of its files changes, and opening a device
// by name still works either way.
void leave_out_playback_only_devices() {
  if (snd_config_update() < 0 || snd_config == nullptr) return;
  snd_config_t* pcms = nullptr;
  if (snd_config_search(snd_config, "pcm", &pcms) < 0) return;
  snd_config_iterator_t it;
  snd_config_iterator_t next;
  snd_config_for_each(it, next, pcms) {
    snd_config_t* device = snd_config_iterator_entry(it);
    snd_config_t* type = nullptr;
    const char* type_name = nullptr;
    if (snd_config_search(device, "type", &type) < 0 || snd_config_get_string(type, &type_name) < 0) continue;
    const std::string_view name(type_name);
    if (std::find(std::begin(kPlaybackOnlyAlsaTypes), std::end(kPlaybackOnlyAlsaTypes), name) !=
        std::end(kPlaybackOnlyAlsaTypes)) {
      snd_config_delete(device);
    }
  }
}

}  // namespace vellorand::audio
