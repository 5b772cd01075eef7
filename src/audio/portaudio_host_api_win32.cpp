#include <portaudio.h>

#include "audio/portaudio_host_api.h"

namespace vellorand::audio {

int capture_host_api() {
  return Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
}

}  // namespace vellorand::audio
