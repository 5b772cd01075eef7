#include "audio/audio_error.h"

namespace vellorand::audio {

std::string AudioError::message() const {
  switch (kind) {
    case AudioErrorKind::NoDevice:
      return "no input device available";
    case AudioErrorKind::Library:
      return std::string(kAudioLibraryErrorPrefix) + detail;
    case AudioErrorKind::ThreadFailure:
      return "audio thread failed to start";
    case AudioErrorKind::Opus:
      return "opus error: " + detail;
    case AudioErrorKind::Ogg:
      return "ogg error: " + detail;
    case AudioErrorKind::Mp3:
      return "mp3 error: " + detail;
    case AudioErrorKind::DevFile:
      return std::string(kDevAudioFileErrorPrefix) + detail;
  }
  return "audio error";
}

std::string opus_error_text(int code) {
  switch (code) {
    case -1:
      return "Passed argument violated Opus' specified requirements";
    case -2:
      return "Passed buffer was too small";
    case -3:
      return "Internal error inside Opus occured";
    case -4:
      return "Opus received a packet violating requirements";
    case -5:
      return "Unimplemented code branch was attempted to be executed";
    case -6:
      return "Opus-type instance is in an invalid state";
    case -7:
      return "Opus was unable to allocate memory";
    default:
      return "Opus returned an unexpected error code: " + std::to_string(code);
  }
}

std::string lame_setup_error_text(int code) {
  switch (code) {
    case -1:
      return "error";
    case -10:
      return "alloc failure";
    case -11:
      return "bad bitrate";
    case -12:
      return "bad sample frequency";
    case -13:
      return "internal error";
    default:
      return "error code=" + std::to_string(code);
  }
}

std::string lame_encode_error_text(int code) {
  switch (code) {
    case -1:
      return "output buffer is insufficient for encoder output";
    case -2:
      return "alloc failure";
    case -3:
      return "attempt to use uninitialized encoder";
    case -4:
      return "psycho acoustic problems";
    default:
      return "error code=" + std::to_string(code);
  }
}

}  // namespace vellorand::audio
