#include "commands/register_commands.h"

#include <string>
#include <utility>

#include "audio/audio_commands.h"
#include "backend/command_frame.h"
#include "backend/service_commands.h"
#include "base/utf8.h"
#include "bug_report/bundle_command.h"
#include "context_capture/context_commands.h"
#include "dictation/recording_commands.h"
#include "dictation/recording_finish.h"
#include "history/history_commands.h"
#include "insertion/insertion_commands.h"
#include "settings/runtime_identity.h"
#include "settings/setting_commands.h"
#include "speechmike/speechmike_commands.h"
#include "state/app_reach.h"
#include "state/app_state.h"
#include "system/system_commands.h"
#include "updater/channel_commands.h"
#include "win_hotkeys/hotkey_commands.h"
#include "windows/window_commands.h"

namespace vellorand::commands {

namespace {

using state::AppHandle;
using state::AppState;

using command_registry::Reach;

// The registrar handed to each module, with what the bodies reach besides the application state.
class Registrar : public command_registry::Registrar {
 public:
  Registrar(Dispatcher& dispatcher, CommandEnvironment env)
      : command_registry::Registrar(dispatcher), env_(std::move(env)) {}

  std::function<settings::OpenStore()> opener() const {
    return [stores = env_.stores, path = utf8::to_path(env_.paths.store_path)] { return stores->open(path); };
  }

  const CommandEnvironment& env() const { return env_; }

 private:
  CommandEnvironment env_;
};

// The part of the application state each module's bodies work on, built for one call.
Reach<backend::ServiceCommandState> service_part() {
  return state::app_part<backend::ServiceCommandState>(&state::service_command_state);
}

Reach<context_capture::CaptureCommandView> capture_part() {
  return state::app_part<context_capture::CaptureCommandView>([](AppState& app) {
    return context_capture::CaptureCommandView{app.clock, app.insertion->injection_target_window,
                                               app.app_version};
  });
}

Reach<audio::AudioState> audio_part() {
  return state::app_part<audio::AudioState>([](AppState& app) -> audio::AudioState& { return app.audio; });
}

Reach<insertion::InsertionCommandView> insertion_part() {
  return state::app_part<insertion::InsertionCommandView>([](AppState& app) {
    return insertion::InsertionCommandView{state::insertion_deps(app), *app.windows};
  });
}

Reach<history::HistoryCommandView> history_part() {
  return state::app_part<history::HistoryCommandView>([](AppState& app) {
    return history::HistoryCommandView{app.clock, app.events.get()};
  });
}

Reach<history::SyncState> sync_part() {
  return state::app_part<history::SyncState>([](AppState& app) {
    return history::SyncState{app.backend, app.open_store, app.clock, app.events.get(), app.mock_backend};
  });
}

Reach<settings::ServiceSettingsView> service_settings_part() {
  return state::app_part<settings::ServiceSettingsView>([](AppState& app) {
    return settings::ServiceSettingsView{state::service_command_state(app), app.open_store, app.session_id,
                                         app.app_version, app.events.get()};
  });
}

Reach<speechmike::SpeechMikeCommandView> speechmike_part() {
  return state::app_part<speechmike::SpeechMikeCommandView>([](AppState& app) {
    return speechmike::SpeechMikeCommandView{*app.speechmike, app.speechmike_mock.get(),
                                             app.speechmike_is_mock};
  });
}

Reach<win_hotkeys::HotkeyCommandView> hotkey_part() {
  return state::app_part<win_hotkeys::HotkeyCommandView>([](AppState& app) {
    return win_hotkeys::HotkeyCommandView{app.hotkeys, *app.events, *app.speechmike};
  });
}

Reach<updater::UpdateCommandState> updater_part() {
  return state::app_part<updater::UpdateCommandState>([](AppState& app) {
    return updater::UpdateCommandState{
        .pending = app.pending_update, .events = app.events.get(), .exit = [&app](int code) {
          if (app.app_exit) app.app_exit->exit(code);
        }};
  });
}

// The session commands' view holds the context state it is built on, so both are built for the call.
context_capture::ContextSessionCommandState context_session(AppState& app,
                                                            context_capture::DictationContextState& context) {
  std::function<Result<std::optional<std::string>>()> workflow =
      [&app]() -> Result<std::optional<std::string>> {
    auto session = app.recording_session.lock();
    if (!session.ok()) return Err{session.error()};
    const auto& current = **session;
    if (!current) return std::optional<std::string>();
    return current->workflow_id;
  };
  return context_capture::ContextSessionCommandState{context, app.mock_backend, std::move(workflow)};
}

Reach<context_capture::ContextSessionCommandState> context_session_part() {
  return {needs_state<AppState>(), [](const CommandContext& call,
                                      const Reach<context_capture::ContextSessionCommandState>::Body& body) {
            return state::app().run(call, [&](AppHandle& app) {
              auto context = state::dictation_context_state(*app);
              auto session = context_session(*app, context);
              return body(session);
            });
          }};
}

}  // namespace

Result<void> register_commands(Dispatcher& dispatcher, CommandEnvironment environment) {
  settings::register_setting_records(dispatcher);
  Registrar r(dispatcher, std::move(environment));
  const CommandEnvironment& env = r.env();
  const settings::SettingCommandEnv settings_env{r.opener(), env.platform, env.paths.api_key_target,
                                                 env.identity, env.executable_path};
  dictation::register_dictation_commands(r);
  backend::register_service_commands(r, service_part());
  context_capture::register_context_commands(r, context_capture::DesktopAccess::from(env.platform),
                                             service_part(), context_session_part(), capture_part());
  audio::register_audio_commands(r, audio_part());
  insertion::register_insertion_commands(r, env.platform, insertion_part());
  history::register_history_commands(r, r.opener(), env.platform.opener, history_part(), sync_part());
  settings::register_setting_commands(r, settings_env);
  settings::register_service_setting_commands(r, settings_env, service_settings_part());
  system::register_system_commands(r, {env.platform, env.paths.log_dir, env.process_args}, service_part());
  speechmike::register_speechmike_commands(r, speechmike_part());
  win_hotkeys::register_hotkey_commands(r, env.hotkeys, r.opener(), hotkey_part());
  windows::register_window_commands(r, r.opener());
  bug_report::register_bug_report_commands(r, {env.platform, env.paths, env.app_log_dir, env.identity});
  updater::register_updater_commands(r, env.platform.package_identity, env.identity, updater_part());
  return r.outcome();
}

}  // namespace vellorand::commands
