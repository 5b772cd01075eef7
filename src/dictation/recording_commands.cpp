/*
 * Gives the front-end its commands for starting and stopping recordings, plus the text action and
 * file transcription, as thin adapters over the workflow functions. The stop functions here differ
 * in how they pick a finish: one goes straight to the voice finish, another reads the active
 * session's mode first. Registration binds each command name to a handler that reads its
 * arguments, calls the function and wraps the result as a reply.
 */
#include "dictation/recording_commands.h"

#include "base/log.h"
#include "dictation/dual_workflow.h"
#include "dictation/file_transcription.h"
#include "dictation/recording_state.h"
#include "dictation/text_action_task.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "state/app_reach.h"

namespace vellorand::dictation {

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
  // The values of the start and the finish are dropped: the page gets null either way and has to
  // learn the new state elsewhere. Only an error is passed on.
  return json::Json(nullptr);
}

Result<json::Json> stop_voice_transcription(const state::AppHandle& app) {
  // No workflow id is given and the mode is not looked at, unlike in stop_active_recording.
  return finish_voice_transcription(app, std::nullopt);
}

Result<json::OrderedJson> stop_active_recording(const state::AppHandle& app) {
  std::string mode;
  std::optional<std::uint64_t> profile_id;
  std::optional<std::string> workflow_id;
  {
    // The permit is taken before the session lock, so a start or stop that holds the permit is
    // over before the session is read.
    OperationPermit permit = lock_recording_operations(app->recording_operations);
    auto slot = app->recording_session.lock();
    if (!slot.ok()) return Err{std::string(kLockText)};
    if (!slot.value()->has_value()) return Err{std::string(kRecordingNotActive)};
    const state::RecordingSession& session = **slot.value();
    // Copied out because the reference is valid only while the slot is locked, and the block ends
    // before the finish runs. take_recording takes the same permit, so a finish that goes through
    // it must not be called with the permit held here.
    mode = session.mode;
    profile_id = session.profile_id;
    workflow_id = session.workflow_id;
  }
  if (mode == state::kVoiceMode) {
    // The copied workflow id goes along because the locks are free by now: it names the recording
    // seen above, should another have taken its place.
    auto finished = finish_voice_transcription(app, workflow_id);
    if (!finished.ok()) return Err{finished.error()};
    return json::OrderedJson(finished.value());
  }
  // Any mode other than voice ends here, with the profile the session was started with and not one
  // from the page.
  auto finished = finish_recording_workflow(profile_id, app, workflow_id);
  if (!finished.ok()) return Err{finished.error()};
  return to_json(finished.value());
}

namespace {

// The page sends profile ids as signed numbers; the bodies take them unsigned.
Result<std::uint64_t> unsigned_id(std::int64_t value) {
  // A plain cast would turn -1 into 18446744073709551615, so -1 is refused with "invalid value:
  // integer `-1`, expected u64".
  if (value < 0) return Err{"invalid value: integer `" + std::to_string(value) + "`, expected u64"};
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void register_dictation_commands(command_registry::Registrar& r) {
  using command_registry::CommandArgs;
  using command_registry::CommandResult;
  using command_registry::reply;
  using state::AppHandle;
  const auto whole_state = state::app();
  r.with(whole_state, "set_recording_state", [](const AppHandle& app, const CommandArgs& a) {
    return reply(set_recording_state(*app, a.string("value")));
  });
  r.with(whole_state, "get_recording_state",
         [](const AppHandle& app, const CommandArgs&) { return reply(get_recording_state(*app)); });
  r.with(whole_state, "start_voice_transcription",
         [](const AppHandle& app, const CommandArgs&) { return reply(start_voice_transcription(app)); });
  r.with(whole_state, "toggle_voice_transcription_for_profile",
         [](const AppHandle& app, const CommandArgs& a) {
           return reply(toggle_voice_transcription_for_profile(app, a.u64("profileId")));
         });
  r.with(whole_state, "stop_voice_transcription",
         [](const AppHandle& app, const CommandArgs&) { return reply(stop_voice_transcription(app)); });
  r.with(whole_state, "stop_active_recording",
         [](const AppHandle& app, const CommandArgs&) { return reply(stop_active_recording(app)); });
  r.with(whole_state, "start_recording_workflow",
         [](const AppHandle& app, const CommandArgs&) { return reply(start_recording_workflow(app)); });
  r.with(whole_state, "stop_recording_workflow", [](const AppHandle& app, const CommandArgs& a) {
    std::optional<std::uint64_t> profile;
    // An absent id stays empty and is passed on as such; a negative one is answered with an error
    // before the recording is touched.
    if (auto given = a.opt_i64("profileId")) {
      auto id = unsigned_id(*given);
      if (!id.ok()) return CommandResult(Err{id.error()});
      profile = id.value();
    }
    return reply(stop_recording_workflow(app, profile));
  });
  r.with(whole_state, "trigger_text_action", [](const AppHandle& app, const CommandArgs& a) {
    return reply(trigger_text_action(app, a.opt_string("mockText")));
  });
  r.with(whole_state, "backend_transcribe_file", [](const AppHandle& app, const CommandArgs& a) {
    // The braces fill FileTranscriptionArgs by position (path, file name, profile), so reordering
    // its fields would break this call.
    return reply(backend_transcribe_file(
        *app, {a.string("filePath"), a.opt_string("filename"), a.opt_u64("profileId")}));
  });
}

}  // namespace vellorand::dictation
