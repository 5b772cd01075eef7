#include "audio/audio_host.h"

namespace vellorand::audio {

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::Other:
      break;
  }
  return "other";
}

}  // namespace vellorand::audio
