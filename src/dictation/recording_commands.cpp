#include "dictation/recording_commands.h"

#include "base/log.h"
#include "dictation/dual_workflow.h"
#include "dictation/recording_state.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"

namespace vellorand::commands {

namespace {
auto logger() {
  return log::get("app_lib::commands");
}
}  // namespace

Result<json::Json> toggle_voice_transcription_for_profile(const state::AppHandle& app,
                                                          std::uint64_t profile_id) {
  const bool active = is_recording_active(*app);
  logger()->info("Onboarding trial shortcut fallback: profile_id={} active={}", profile_id, active);
  if (!active) {
    auto started = begin_voice_transcription(profile_id, app);
    if (!started.ok()) return Err{started.error()};
  } else {
    auto finished = finish_voice_transcription(app, std::nullopt);
    if (!finished.ok()) return Err{finished.error()};
  }
  return json::Json(nullptr);
}

Result<json::Json> stop_voice_transcription(const state::AppHandle& app) {
  return finish_voice_transcription(app, std::nullopt);
}

Result<json::OrderedJson> stop_active_recording(const state::AppHandle& app) {
  std::string mode;
  std::optional<std::uint64_t> profile_id;
  std::optional<std::string> workflow_id;
  {
    OperationPermit permit = lock_recording_operations(app->recording_operations);
    auto slot = app->recording_session.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    if (!slot.value()->has_value()) return Err{std::string(kRecordingNotActive)};
    const RecordingSession& session = **slot.value();
    mode = session.mode;
    profile_id = session.profile_id;
    workflow_id = session.workflow_id;
  }
  if (mode == kVoiceMode) {
    auto finished = finish_voice_transcription(app, workflow_id);
    if (!finished.ok()) return Err{finished.error()};
    return json::OrderedJson(finished.value());
  }
  auto finished = finish_recording_workflow(profile_id, app, workflow_id);
  if (!finished.ok()) return Err{finished.error()};
  return to_json(finished.value());
}

}  // namespace vellorand::commands
