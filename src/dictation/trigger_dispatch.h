// Where every trigger ends: the shared action callback of the hotkeys, double taps and SpeechMike
// buttons, with its per-action debounce, and the dispatch that starts or stops a recording or runs the
// text action.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/guarded.h"
#include "state/app_state.h"

namespace vellorand::dictation {

inline constexpr std::string_view kTriggerVoiceTranscription = "trigger_voice_transcription";
inline constexpr std::string_view kDualTranscriptionReconcile = "dual_transcription_reconcile";
inline constexpr std::string_view kLlmPostTreatmentDefault = "llm_post_treatment_default";
inline constexpr std::string_view kProfileActionPrefix = "profile:";
inline constexpr std::string_view kSpeechmikeActionEvent = "speechmike_action";
inline constexpr auto kActionDebounce = std::chrono::milliseconds(250);

// Action name -> the monotonic instant of its last accepted trigger. One per process, shared by the
// hotkey and SpeechMike registrations of the callback.
using ActionDebounceMap = Guarded<std::map<std::string, Clock::SteadyTime>>;
std::shared_ptr<ActionDebounceMap> make_action_debounce_map();

// How the callback hands an accepted action on; the default spawns dispatch_trigger_action on the task
// runtime.
using DispatchSpawner = std::function<void(const state::AppHandle& app, std::string action)>;
DispatchSpawner spawn_dispatch_on_task_runtime();

// The callback registered with the hotkey module and the SpeechMike listener. Runs on the trigger's
// thread; never waits for the dispatch.
std::function<void(const std::string& action)> make_action_callback(
    state::AppHandle app, std::shared_ptr<ActionDebounceMap> debounce,
    DispatchSpawner spawn = spawn_dispatch_on_task_runtime());

// One call of the callback. An action that passes the debounce is announced as `trigger_event` first
// when one is named (the hotkeys' `hotkey_triggered`), then as `speechmike_action`, then dispatched.
void on_speechmike_action(const state::AppHandle& app, ActionDebounceMap& debounce, const std::string& action,
                          const DispatchSpawner& spawn, std::string_view trigger_event = {});

// Decides between start, stop and the text action; results are dropped.
void dispatch_trigger_action(const state::AppHandle& app, const std::string& action);

// The id of "profile:<id>": trimmed, unsigned decimal, a leading "+" accepted.
std::optional<std::uint64_t> parse_profile_action(std::string_view action);
// An unsigned decimal 64-bit integer, a leading "+" accepted, nothing else (no sign, no blanks).
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// "dual_profile_id" of the settings store: a non-negative JSON integer, else none.
std::optional<std::uint64_t> read_dual_profile_id(state::AppState& state);

}  // namespace vellorand::dictation
