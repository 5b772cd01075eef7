// What the audio code needs from the application shell: the settings store (events to the windows go
// through window_events::WindowEvents). The shell implements it when it wires AppState; tests pass fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::audio {

inline constexpr std::string_view kRecordingAudioLevelEvent = "recording_audio_level";

class AudioSettingsStore {
 public:
  virtual ~AudioSettingsStore() = default;
  // The key's value, none when it is missing; an error (the store's text) when the store cannot be opened.
  virtual Result<std::optional<json::Json>> get(std::string_view key) = 0;
  // Sets the key in the open store and saves the whole store; the store's error text on failure.
  virtual Result<void> set_and_save(std::string_view key, const json::Json& value) = 0;
};

inline constexpr std::string_view kAudioInputDeviceKey = "audio_input_device";
inline constexpr std::string_view kRecordingAudioFormatKey = "recording_audio_format";

// True when the text, trimmed, has "mp3" in any case as its last dot-separated part.
bool is_mp3_format(std::string_view format);

// `audio_input_device` trimmed, when it is a JSON string that is not blank; none otherwise (also when the
// store cannot be opened).
std::optional<std::string> read_audio_input_device(AudioSettingsStore& store);
inline std::optional<std::string> load_audio_input_device(AudioSettingsStore& store) {
  return read_audio_input_device(store);
}

// `recording_audio_format` is a JSON string accepted by is_mp3_format; false otherwise (Ogg/Opus is used).
bool recording_format_is_mp3(AudioSettingsStore& store);

}  // namespace vellorand::audio
