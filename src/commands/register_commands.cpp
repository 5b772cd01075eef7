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

using json::Json;
using json::OrderedJson;
using state::AppHandle;
using state::AppState;

using command_registry::Reach;
using command_registry::reply;

// The registrar of the switchboard's own bodies, with what they reach besides the application state.
class Registrar : public command_registry::Registrar {
 public:
  Registrar(Dispatcher& dispatcher, CommandEnvironment env)
      : command_registry::Registrar(dispatcher), env_(std::move(env)) {}

  void with_app(std::string_view name,
                std::function<CommandResult(const AppHandle&, const CommandArgs&)> body) {
    with<AppHandle>(state::app(), name, [body = std::move(body)](AppHandle& app, const CommandArgs& args) {
      return body(app, args);
    });
  }

  std::function<settings::OpenStore()> opener() const {
    return [stores = env_.stores, path = utf8::to_path(env_.paths.store_path)] { return stores->open(path); };
  }

  const CommandEnvironment& env() const { return env_; }

 private:
  CommandEnvironment env_;
};

using Opener = std::function<settings::OpenStore()>;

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

// The system commands no module below owns: what this platform can do, the advanced-settings switch
// and the cache key of the service account.
void register_system(Registrar& r) {
  const auto platform = r.env().platform;
  r.plain("get_platform_capabilities",
          [platform](const CommandContext&, const CommandArgs&) -> CommandResult {
            return platform_capabilities(settings::api_key_storage_mode(*platform.credentials));
          });
  r.plain("is_advanced_settings_enabled",
          [args = r.env().process_args](const CommandContext&, const CommandArgs&) -> CommandResult {
            return OrderedJson(advanced_settings_flag(args()));
          });
  r.with_app("backend_content_cache_scope", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    auto client = app->backend.lock();
    if (!client.ok()) return Err{std::string(backend::kBackendLockError)};
    return OrderedJson(content_cache_scope(client->get()));
  });
}

void register_windows(Registrar& r) {
  const Opener open = r.opener();
  const auto opener = r.env().platform.opener;
  r.plain("focus_main_window", [](const CommandContext& context, const CommandArgs& a) {
    return reply(focus_main_window(context.shell, a.opt_string("section")));
  });
  r.plain("set_badge_visible", [](const CommandContext& context, const CommandArgs& a) {
    return reply(set_badge_visible(context.shell, a.boolean("visible")));
  });
  r.plain("badge_reload", [](const CommandContext& context, const CommandArgs&) {
    return reply(badge_reload(context.shell));
  });
  r.plain("badge_start_drag", [](const CommandContext& context, const CommandArgs&) {
    return reply(badge_start_drag(context.shell));
  });
  r.plain("badge_center", [open](const CommandContext& context, const CommandArgs&) {
    return reply(badge_center(context.shell, open));
  });
  r.plain("open_external_url", [opener](const CommandContext&, const CommandArgs& a) {
    return reply(open_external_url(*opener, a.string("url")));
  });
  r.plain("open_log_folder",
          [opener, log_dir = r.env().paths.log_dir](const CommandContext&, const CommandArgs&) {
            return reply(open_log_folder(*opener, log_dir));
          });
  r.plain("reveal_in_file_manager", [opener](const CommandContext&, const CommandArgs& a) {
    return reply(reveal_in_file_manager(*opener, a.string("path")));
  });
  // Nothing to ask on Windows: the page's permission steps succeed at once.
  for (const char* name : {"open_accessibility_settings", "open_microphone_settings",
                           "request_microphone_permission", "request_input_monitoring_permission"}) {
    r.plain(name,
            [](const CommandContext&, const CommandArgs&) -> CommandResult { return OrderedJson(true); });
  }
}

}  // namespace

Result<void> register_commands(Dispatcher& dispatcher, CommandEnvironment environment) {
  settings::register_setting_records(dispatcher);
  Registrar r(dispatcher, std::move(environment));
  const CommandEnvironment& env = r.env();
  const settings::SettingCommandEnv settings_env{r.opener(), env.platform, env.paths.api_key_target,
                                                 env.identity, env.executable_path};
  register_dictation_commands(r);
  backend::register_service_commands(r, service_part());
  context_capture::register_context_commands(r, context_capture::DesktopAccess::from(env.platform),
                                             service_part(), context_session_part(), capture_part());
  audio::register_audio_commands(r, audio_part());
  insertion::register_insertion_commands(r, env.platform, insertion_part());
  history::register_history_commands(r, r.opener(), env.platform.opener, history_part(), sync_part());
  settings::register_setting_commands(r, settings_env);
  settings::register_service_setting_commands(r, settings_env, service_settings_part());
  register_system(r);
  speechmike::register_speechmike_commands(r, speechmike_part());
  win_hotkeys::register_hotkey_commands(r, env.hotkeys, r.opener(), hotkey_part());
  register_windows(r);
  bug_report::register_bug_report_commands(r, {env.platform, env.paths, env.app_log_dir, env.identity});
  updater::register_updater_commands(r, env.platform.package_identity, env.identity, updater_part());
  return r.outcome();
}

}  // namespace vellorand::commands
