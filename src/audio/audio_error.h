// Failures of capture and encoding, and the one place their display texts come from.
#pragma once

#include <string>
#include <string_view>

namespace vellorand::audio {

// The front-end's error classifier matches this prefix to recognise audio-library failures.
inline constexpr std::string_view kAudioLibraryErrorPrefix = "portaudio error: ";

// The front-end's error classifier matches this prefix: the development audio file named in place of a
// microphone could not be used (and no microphone stood in for it).
inline constexpr std::string_view kDevAudioFileErrorPrefix = "development audio file cannot be used: ";

enum class AudioErrorKind { NoDevice, Library, ThreadFailure, Opus, Ogg, Mp3, DevFile };

struct AudioError {
  AudioErrorKind kind;
  std::string detail;  // the library's or encoder's own text; empty for NoDevice and ThreadFailure

  static AudioError no_device() { return {AudioErrorKind::NoDevice, {}}; }
  static AudioError library(std::string text) { return {AudioErrorKind::Library, std::move(text)}; }
  static AudioError thread_failure() { return {AudioErrorKind::ThreadFailure, {}}; }
  static AudioError opus(std::string text) { return {AudioErrorKind::Opus, std::move(text)}; }
  static AudioError ogg(std::string text) { return {AudioErrorKind::Ogg, std::move(text)}; }
  static AudioError mp3(std::string text) { return {AudioErrorKind::Mp3, std::move(text)}; }
  static AudioError dev_file(std::string text) { return {AudioErrorKind::DevFile, std::move(text)}; }

  std::string message() const;
};

// libopus return codes to their texts.
std::string opus_error_text(int code);
// Codes of lame_set_* and lame_init_params.
std::string lame_setup_error_text(int code);
// Codes of lame_encode_buffer* and lame_encode_flush.
std::string lame_encode_error_text(int code);

}  // namespace vellorand::audio
