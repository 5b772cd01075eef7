// The front-end's own start and stop of recordings.
#pragma once

#include <cstdint>

#include "base/json_io.h"
#include "base/result.h"
#include "command_registry/command_registry.h"
#include "state/app_state.h"

namespace vellorand::dictation {

// Starts a voice recording with the profile, or stops the current one; null.
Result<json::Json> toggle_voice_transcription_for_profile(const state::AppHandle& app,
                                                          std::uint64_t profile_id);
// The voice finish of whatever is recording.
Result<json::Json> stop_voice_transcription(const state::AppHandle& app);
// The finish that fits the active recording's mode; the dual result keeps its field order.
Result<json::OrderedJson> stop_active_recording(const state::AppHandle& app);

// Registers the recording, voice, dual, text-action and file-transcription commands.
void register_dictation_commands(command_registry::Registrar& r);

}  // namespace vellorand::dictation
