/*
 * Filters repeated triggers, announces the accepted ones to the windows and turns each action name
 * into a start, a stop or a text action. A call of the shared callback passes through
 * on_speechmike_action, which checks the debounce map, emits the events and gives the action to
 * the spawner; the default spawner runs dispatch_trigger_action as a task. The choice between
 * start and stop is made there, when the task runs, not when the trigger arrives.
 */
#include "dictation/trigger_dispatch.h"

#include <charconv>

#include "base/env.h"
#include "base/log.h"
#include "base/tasks.h"
#include "dictation/dual_workflow.h"
#include "dictation/recording_state.h"
#include "dictation/text_action_task.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "settings/store_keys.h"

namespace vellorand::dictation {

namespace {

auto logger() {
  return log::get("app_lib");
}

}  // namespace

std::shared_ptr<ActionDebounceMap> make_action_debounce_map() {
  return std::make_shared<ActionDebounceMap>(std::string(kLockText));
}

DispatchSpawner spawn_dispatch_on_task_runtime() {
  return [](const state::AppHandle& app, std::string action) {
    // The closure holds its own copies of the handle and the action name, since the task may run
    // after the callback has returned.
    app->tasks.spawn(
        "dispatch_trigger_action",
        [app, action = std::move(action)] { dispatch_trigger_action(app, action); }, TaskLane::recording);
  };
}

std::function<void(const std::string& action)> make_action_callback(
    state::AppHandle app, std::shared_ptr<ActionDebounceMap> debounce, DispatchSpawner spawn) {
  return [app = std::move(app), debounce = std::move(debounce), spawn = std::move(spawn)](
             const std::string& action) { on_speechmike_action(app, *debounce, action, spawn); };
}

void on_speechmike_action(const state::AppHandle& app, ActionDebounceMap& debounce, const std::string& action,
                          const DispatchSpawner& spawn, std::string_view trigger_event) {
  // If the lock fails, the action goes through without debouncing rather than being lost. The lock
  // is released before the events are emitted and the spawner is called.
  if (auto map = debounce.lock(); map.ok()) {
    const Clock::SteadyTime now = app->clock.now();
    auto& entries = *map.value();
    auto found = entries.find(action);
    // A dropped repeat does not renew the stored instant. With triggers at 0, 200 and 300 ms, the
    // second is dropped and the third accepted, because it is measured from 0.
    if (found != entries.end() && now - found->second < kActionDebounce) {
      logger()->debug("Debounced action: {}", action);
      return;
    }
    entries[action] = now;
  }
  if (!trigger_event.empty()) state::emit_to_all_windows(*app, trigger_event, json::Json(action));
  state::emit_to_all_windows(*app, kSpeechmikeActionEvent, json::Json(action));
  spawn(app, action);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // An unsigned std::from_chars refuses a minus sign and reports overflow: "+42" gives 42, while
  // "++1", "-1", "4x" and 18446744073709551616 give none.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_profile_action(std::string_view action) {
  if (!action.starts_with(kProfileActionPrefix)) return std::nullopt;
  return parse_unsigned_decimal(env::trim_unicode(action.substr(kProfileActionPrefix.size())));
}

std::optional<std::uint64_t> read_dual_profile_id(state::AppState& state) {
  auto value = state::read_store_value(state, settings::keys::kDualProfileId);
  if (!value) return std::nullopt;
  return settings::non_negative_integer(*value);
}

void dispatch_trigger_action(const state::AppHandle& app, const std::string& action) {
  const bool active = is_recording_active(*app);
  if (action.starts_with(kProfileActionPrefix)) {
    const auto profile_id = parse_profile_action(action);
    // A malformed id ends the dispatch before the recording state is considered, so "profile:abc"
    // neither starts nor stops anything.
    if (!profile_id) return;
    // The id matters for a start only. While a recording is active, "profile:7" stops it, whatever
    // profile it was started with.
    if (active) {
      (void)finish_voice_transcription(app, std::nullopt);
    } else {
      (void)begin_voice_transcription(profile_id, app);
    }
  } else if (action == kTriggerVoiceTranscription) {
    if (active) {
      (void)finish_voice_transcription(app, std::nullopt);
    } else {
      (void)begin_voice_transcription(std::nullopt, app);
    }
  } else if (action == kDualTranscriptionReconcile) {
    // The dual profile is read from the store at the stop, so a change made during the recording
    // takes effect.
    if (active) {
      (void)finish_recording_workflow(read_dual_profile_id(*app), app, std::nullopt);
    } else {
      (void)begin_recording_workflow(app);
    }
  } else if (action == kLlmPostTreatmentDefault) {
    (void)run_text_action(app, std::nullopt);
  }
}

}  // namespace vellorand::dictation
