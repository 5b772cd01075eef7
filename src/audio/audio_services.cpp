#include "audio/audio_services.h"

#include "base/env.h"

namespace vellorand::audio {

bool is_mp3_format(std::string_view format) {
  const std::string_view trimmed = env::trim_unicode(format);
  const size_t dot = trimmed.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
  return env::ascii_lower(last) == "mp3";
}

namespace {

std::optional<std::string> read_string(AudioSettingsStore& store, std::string_view key) {
  auto value = store.get(key);
  if (!value.ok() || !value.value() || !value.value()->is_string()) return std::nullopt;
  return value.value()->get<std::string>();
}

}  // namespace

std::optional<std::string> read_audio_input_device(AudioSettingsStore& store) {
  const auto stored = read_string(store, kAudioInputDeviceKey);
  if (!stored) return std::nullopt;
  const std::string_view trimmed = env::trim_unicode(*stored);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool recording_format_is_mp3(AudioSettingsStore& store) {
  const auto stored = read_string(store, kRecordingAudioFormatKey);
  return stored && is_mp3_format(*stored);
}

}  // namespace vellorand::audio
