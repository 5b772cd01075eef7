// The audio commands of the front-end, as plain functions: typed arguments in, a JSON reply or the error
// text out. The dispatcher registers them under these names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/audio_capture.h"
#include "base/json_io.h"
#include "base/result.h"
#include "command_registry/command_registry.h"

namespace vellorand::audio {

// `sampleRate` (u32), `channels` (u16); reply null.
Result<json::OrderedJson> start_audio_capture(AudioState& state, uint32_t sample_rate, uint16_t channels);
// Reply the AudioCaptureResult object.
Result<json::OrderedJson> stop_audio_capture(AudioState& state);
// Reply an array of device names.
Result<json::OrderedJson> list_audio_input_devices(AudioState& state);
// Reply the stored device name, or null.
Result<json::OrderedJson> get_audio_input_device(AudioState& state);
// `device` (text or null): stored trimmed, or null when blank; the store is saved. Reply null.
Result<json::OrderedJson> set_audio_input_device(AudioState& state, const std::optional<std::string>& device);

// Registers the commands above on the capture state `audio` reaches.
void register_audio_commands(command_registry::Registrar& r,
                             const command_registry::Reach<AudioState>& audio);

}  // namespace vellorand::audio
