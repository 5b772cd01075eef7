#include "audio/audio_commands.h"

#include "base/env.h"

namespace vellorand::audio {
namespace {

constexpr const char* kNoSettingsStore = "settings store unavailable";

}  // namespace

Result<json::OrderedJson> start_audio_capture(AudioState& state, uint32_t sample_rate, uint16_t channels) {
  auto started = start_audio_threads(state, sample_rate, channels);
  if (!started.ok()) return Err{started.error()};
  return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> stop_audio_capture(AudioState& state) {
  auto result = finish_audio_capture(state);
  if (!result.ok()) return Err{result.error()};
  return to_json(result.value());
}

Result<json::OrderedJson> list_audio_input_devices(AudioState& state) {
  json::OrderedJson names = json::OrderedJson::array();
  if (state.env.host) {
    for (auto& name : list_audio_input_device_names(*state.env.host)) names.push_back(std::move(name));
  }
  return names;
}

Result<json::OrderedJson> get_audio_input_device(AudioState& state) {
  if (!state.env.settings) return json::OrderedJson(nullptr);
  const auto device = load_audio_input_device(*state.env.settings);
  return device ? json::OrderedJson(*device) : json::OrderedJson(nullptr);
}

Result<json::OrderedJson> set_audio_input_device(AudioState& state,
                                                 const std::optional<std::string>& device) {
  if (!state.env.settings) return Err{kNoSettingsStore};
  json::Json value = nullptr;
  if (device) {
    const std::string_view trimmed = env::trim_unicode(*device);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  auto saved = state.env.settings->set_and_save(kAudioInputDeviceKey, value);
  if (!saved.ok()) return Err{saved.error()};
  return json::OrderedJson(nullptr);
}

}  // namespace vellorand::audio
