#include "audio/audio_commands.h"

#include <algorithm>

#include "audio/dev_wav_source.h"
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
  std::vector<std::string> names;
  if (state.env.host) names = list_audio_input_device_names(*state.env.host);
  // In development mode a named WAV file records in place of a microphone: the page lists it as one,
  // sorted and de-duplicated with the others.
  if (state.env.dev_mode && env::env_nonblank("VELLORAND_DEV_AUDIO_WAV")) {
    names.push_back(env::env_nonblank("VELLORAND_DEV_AUDIO_DEVICE_NAME").value_or(kDevWavDefaultDeviceName));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  json::OrderedJson list = json::OrderedJson::array();
  for (auto& name : names) list.push_back(std::move(name));
  return list;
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

void register_audio_commands(command_registry::Registrar& r,
                             const command_registry::Reach<AudioState>& audio) {
  using command_registry::CommandArgs;
  using command_registry::reply;
  r.with(audio, "start_audio_capture", [](AudioState& state, const CommandArgs& a) {
    return reply(start_audio_capture(state, a.u32("sampleRate"), a.u16("channels")));
  });
  r.with(audio, "stop_audio_capture",
         [](AudioState& state, const CommandArgs&) { return reply(stop_audio_capture(state)); });
  r.with(audio, "list_audio_input_devices",
         [](AudioState& state, const CommandArgs&) { return reply(list_audio_input_devices(state)); });
  r.with(audio, "get_audio_input_device",
         [](AudioState& state, const CommandArgs&) { return reply(get_audio_input_device(state)); });
  r.with(audio, "set_audio_input_device", [](AudioState& state, const CommandArgs& a) {
    return reply(set_audio_input_device(state, a.opt_string("device")));
  });
}

}  // namespace vellorand::audio
