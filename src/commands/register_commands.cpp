#include "commands/register_commands.h"

#include <string>
#include <utility>

#include "audio/audio_commands.h"
#include "audio/dev_wav_source.h"
#include "backend/account.h"
#include "backend/bug_report_upload.h"
#include "backend/command_frame.h"
#include "backend/content.h"
#include "backend/dictation_macros.h"
#include "backend/feedback.h"
#include "backend/instruction_settings.h"
#include "backend/instruction_templates.h"
#include "backend/service_info.h"
#include "backend/text_action.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "bug_report/bundle.h"
#include "bug_report/bundle_command.h"
#include "commands/system_commands.h"
#include "commands/window_commands.h"
#include "context_capture/context_session_commands.h"
#include "context_capture/context_snapshot.h"
#include "context_capture/context_vocabulary_commands.h"
#include "context_capture/document_scan.h"
#include "dictation/dual_workflow.h"
#include "dictation/file_transcription.h"
#include "dictation/recording_commands.h"
#include "dictation/recording_finish.h"
#include "dictation/recording_state.h"
#include "dictation/text_action_task.h"
#include "dictation/voice_start.h"
#include "history/history_commands.h"
#include "history/history_list.h"
#include "history/history_write.h"
#include "history/sync.h"
#include "history/sync_commands.h"
#include "insertion/clipboard_commands.h"
#include "insertion/inject_text.h"
#include "insertion/report_email.h"
#include "settings/backend_config.h"
#include "settings/runtime_identity.h"
#include "settings/setting_groups.h"
#include "settings/startup_settings_command.h"
#include "settings/store_adapters.h"
#include "settings/store_keys.h"
#include "shell/app_config.h"
#include "shell/main_window.h"
#include "speechmike/speechmike_state.h"
#include "state/app_state.h"
#include "updater/channel_commands.h"
#include "win_hotkeys/trigger_maps.h"

namespace vellorand::commands {

namespace {

using json::Json;
using json::OrderedJson;
using state::AppHandle;
using state::AppState;

// The page sends profile ids as signed numbers; the bodies take them unsigned.
Result<std::uint64_t> unsigned_id(std::int64_t value) {
  if (value < 0) return Err{"invalid value: integer `" + std::to_string(value) + "`, expected u64"};
  return static_cast<std::uint64_t>(value);
}

using command_registry::Reach;
using command_registry::record_reader;
using command_registry::reply;

// The application handle for one call, or the shell's "state not managed" error.
const Reach<AppHandle> kApp{
    needs_state<AppState>(),
    [](const CommandContext& context, const Reach<AppHandle>::Body& body) -> CommandResult {
      auto app = context.state<AppState>();
      if (!app.ok()) return Err{app.error()};
      AppHandle handle = app.value();
      return body(handle);
    }};

// The registrar of the switchboard's own bodies, with what they reach besides the application state.
class Registrar : public command_registry::Registrar {
 public:
  Registrar(Dispatcher& dispatcher, CommandEnvironment env)
      : command_registry::Registrar(dispatcher), env_(std::move(env)) {}

  void with_app(std::string_view name,
                std::function<CommandResult(const AppHandle&, const CommandArgs&)> body) {
    with<AppHandle>(name, kApp, [body = std::move(body)](AppHandle& app, const CommandArgs& args) {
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

// Sets the keys and saves once; the store's error text on failure (memory then matches the file).
Result<void> commit(const Opener& open, const std::vector<std::pair<std::string, Json>>& changes) {
  auto store = open();
  if (!store.ok()) return Err{store.error()};
  return store.value()->commit(changes);
}

void register_records(Dispatcher& d) {
  d.register_record<settings::BackendConfig>("BackendConfig",
                                             record_reader(&settings::backend_config_from_json));
  d.register_record<backend::InstructionSettings>("InstructionSettings",
                                                  record_reader(&backend::instruction_settings_from_json));
  d.register_record<settings::HistorySettings>("HistorySettings",
                                               record_reader(&settings::history_settings_from_json));
  d.register_record<settings::SyncSettings>("SyncSettings",
                                            record_reader(&settings::sync_settings_from_json));
  d.register_record<settings::RecordingSettings>("RecordingSettings",
                                                 record_reader(&settings::recording_settings_from_json));
  d.register_record<settings::AdvancedSettings>("AdvancedSettings",
                                                record_reader(&settings::advanced_settings_from_json));
  d.register_record<settings::StartupSettings>("StartupSettings",
                                               record_reader(&settings::startup_settings_from_json));
  d.register_record<settings::UpdateSettings>("UpdateSettings",
                                              record_reader(&settings::update_settings_from_json));
  d.register_record<bug_report::CreateBugReportBundleInput>(
      "CreateBugReportBundleInput", record_reader(&bug_report::create_bug_report_bundle_input_from_json));
  d.register_record<history::HistoryFilters>("HistoryFilters", [](const Json& value) {
    auto filters = history::read_history_filters(value);
    if (!filters.ok()) throw json::JsonError(filters.error());
    return filters.value();
  });
}

backend::ServiceCommandState service(AppState& app) {
  return state::service_command_state(app);
}

void register_recording(Registrar& r) {
  r.with_app("set_recording_state", [](const AppHandle& app, const CommandArgs& a) {
    return reply(set_recording_state(*app, a.string("value")));
  });
  r.with_app("get_recording_state",
             [](const AppHandle& app, const CommandArgs&) { return reply(get_recording_state(*app)); });
  r.with_app("start_voice_transcription",
             [](const AppHandle& app, const CommandArgs&) { return reply(start_voice_transcription(app)); });
  r.with_app("toggle_voice_transcription_for_profile", [](const AppHandle& app, const CommandArgs& a) {
    return reply(toggle_voice_transcription_for_profile(app, a.u64("profileId")));
  });
  r.with_app("stop_voice_transcription",
             [](const AppHandle& app, const CommandArgs&) { return reply(stop_voice_transcription(app)); });
  r.with_app("stop_active_recording",
             [](const AppHandle& app, const CommandArgs&) { return reply(stop_active_recording(app)); });
  r.with_app("start_recording_workflow",
             [](const AppHandle& app, const CommandArgs&) { return reply(start_recording_workflow(app)); });
  r.with_app("stop_recording_workflow", [](const AppHandle& app, const CommandArgs& a) {
    std::optional<std::uint64_t> profile;
    if (auto given = a.opt_i64("profileId")) {
      auto id = unsigned_id(*given);
      if (!id.ok()) return CommandResult(Err{id.error()});
      profile = id.value();
    }
    return reply(stop_recording_workflow(app, profile));
  });
  r.with_app("trigger_text_action", [](const AppHandle& app, const CommandArgs& a) {
    return reply(trigger_text_action(app, a.opt_string("mockText")));
  });
}

void register_service(Registrar& r) {
  r.with_app("backend_list_profiles", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::backend_list_profiles(service(*app)));
  });
  r.with_app("backend_get_default_dictation_profile", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::backend_get_default_dictation_profile(service(*app)));
  });
  r.with_app("backend_health_check", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::backend_health_check(service(*app)));
  });
  r.with_app("backend_get_version", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::backend_get_version(service(*app)));
  });
  r.plain("backend_get_version_for_url", [](const CommandContext&, const CommandArgs& a) {
    return reply(backend::backend_get_version_for_url(a.string("baseUrl")));
  });
  r.with_app("backend_run_text_action", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_run_text_action(service(*app), a.u64("profileId"), a.string("text")));
  });
  r.with_app("backend_list_instruction_templates", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::backend_list_instruction_templates(service(*app)));
  });
  r.with_app("backend_create_instruction_template", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_create_instruction_template(service(*app), a.string("name"),
                                                              a.string("scope"), a.string("content")));
  });
  r.with_app("backend_update_instruction_template", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_update_instruction_template(service(*app), a.u64("templateId"),
                                                              a.opt_string("name"), a.opt_string("scope"),
                                                              a.opt_string("content")));
  });
  r.with_app("backend_delete_instruction_template", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_delete_instruction_template(service(*app), a.u64("templateId")));
  });
  r.with_app("backend_list_dictation_macros", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::backend_list_dictation_macros(service(*app)));
  });
  r.with_app("backend_create_dictation_macro", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_create_dictation_macro(
        service(*app), a.string("name"), a.strings("triggers"), a.string("content"), a.opt_bool("enabled")));
  });
  r.with_app("backend_update_dictation_macro", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_update_dictation_macro(service(*app), a.i64("macroId"),
                                                         a.opt_string("name"), a.opt_strings("triggers"),
                                                         a.opt_string("content"), a.opt_bool("enabled")));
  });
  r.with_app("backend_delete_dictation_macro", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_delete_dictation_macro(service(*app), a.i64("macroId")));
  });
  r.with_app("backend_suggest_dictation_macro", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_suggest_dictation_macro(service(*app), a.string("text")));
  });
  r.with_app("backend_content_feed", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_content_feed(service(*app), a.string("channel"), a.string("locale")));
  });
  r.with_app("backend_content_item", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_content_item(service(*app), a.string("slug"), a.string("channel"),
                                               a.string("locale")));
  });
  r.with_app("backend_content_asset_access", [](const AppHandle& app, const CommandArgs& a) {
    return reply(
        backend::backend_content_asset_access(service(*app), a.string("assetId"), a.string("channel")));
  });
  r.with_app("backend_generate_feedback_instruction", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend::backend_generate_feedback_instruction(
        service(*app), a.opt_string("originalTextSnippet"), a.opt_string("correctedText"),
        a.string("userCorrectionComment")));
  });
  r.plain("request_account_login_code", [](const CommandContext&, const CommandArgs& a) {
    return reply(backend::request_account_login_code(a.string("baseUrl"), a.string("email"),
                                                     a.opt_string("deviceLabel"), a.opt_string("platform")));
  });
  r.with_app("revoke_current_device_token", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::revoke_current_device_token(service(*app)));
  });
  r.with_app("create_remote_dictation_listener_ticket", [](const AppHandle& app, const CommandArgs&) {
    return reply(backend::create_remote_dictation_listener_ticket(service(*app)));
  });
  r.with_app("get_instruction_settings", [](const AppHandle& app, const CommandArgs&) {
    settings::InstructionSettingsFromStore store(app->open_store);
    return reply(backend::get_instruction_settings(service(*app), store));
  });
  r.with_app("set_instruction_settings", [](const AppHandle& app, const CommandArgs& a) {
    settings::InstructionSettingsFromStore store(app->open_store);
    return reply(backend::set_instruction_settings(service(*app), store,
                                                   a.record<backend::InstructionSettings>("settings")));
  });
}

void register_file_transcription(Registrar& r) {
  r.with_app("backend_transcribe_file", [](const AppHandle& app, const CommandArgs& a) {
    return reply(backend_transcribe_file(
        *app, {a.string("filePath"), a.opt_string("filename"), a.opt_u64("profileId")}));
  });
}

ContextSessionCommandState context_session(AppState& app, context_capture::DictationContextState& context) {
  std::function<Result<std::optional<std::string>>()> workflow =
      [&app]() -> Result<std::optional<std::string>> {
    auto session = app.recording_session.lock();
    if (!session.ok()) return Err{session.error()};
    const auto& current = **session;
    if (!current) return std::optional<std::string>();
    return current->workflow_id;
  };
  return ContextSessionCommandState{context, app.mock_backend, std::move(workflow)};
}

void register_context(Registrar& r) {
  r.with_app("get_context_vocabulary", [](const AppHandle& app, const CommandArgs&) {
    return reply(get_context_vocabulary(service(*app)));
  });
  r.with_app("set_context_settings", [](const AppHandle& app, const CommandArgs& a) {
    return reply(set_context_settings(service(*app), a.boolean("enabled"), a.string("mode")));
  });
  r.with_app("add_context_terms", [](const AppHandle& app, const CommandArgs& a) {
    return reply(add_context_terms(service(*app), a.strings("values"), a.string("kind")));
  });
  r.with_app("set_context_term_status", [](const AppHandle& app, const CommandArgs& a) {
    return reply(set_context_term_status(service(*app), a.strings("ids"), a.string("status")));
  });
  r.with_app("delete_context_term", [](const AppHandle& app, const CommandArgs& a) {
    return reply(delete_context_term(service(*app), a.string("termId")));
  });
  r.with_app("get_dictation_context_session", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    auto context = state::dictation_context_state(*app);
    auto s = context_session(*app, context);
    return get_dictation_context_session(s);
  });
  r.with_app("refresh_dictation_context_session", [](const AppHandle& app, const CommandArgs&) {
    auto context = state::dictation_context_state(*app);
    auto s = context_session(*app, context);
    return reply(refresh_dictation_context_session(s));
  });
  r.with_app("add_dictation_context_terms", [](const AppHandle& app, const CommandArgs& a) {
    auto context = state::dictation_context_state(*app);
    auto s = context_session(*app, context);
    return reply(add_dictation_context_terms(s, a.strings("values"), a.string("scope")));
  });
  r.with_app("delete_dictation_permanent_context_term", [](const AppHandle& app, const CommandArgs& a) {
    auto context = state::dictation_context_state(*app);
    auto s = context_session(*app, context);
    return reply(delete_dictation_permanent_context_term(s, a.string("termId")));
  });
  r.with_app("set_dictation_context_term_status", [](const AppHandle& app, const CommandArgs& a) {
    auto context = state::dictation_context_state(*app);
    auto s = context_session(*app, context);
    return reply(set_dictation_context_term_status(s, a.strings("ids"), a.string("status")));
  });
}

void register_context_capture(Registrar& r) {
  const auto access = context_capture::DesktopAccess::from(r.env().platform);
  r.with_app("debug_capture_context_snapshot", [access](const AppHandle& app, const CommandArgs&) {
    return reply(context_capture::debug_capture_context_snapshot(
        access, app->clock, app->insertion->injection_target_window, app->app_version));
  });
  r.with_app("debug_capture_document_scan", [access](const AppHandle& app, const CommandArgs&) {
    return reply(context_capture::debug_capture_document_scan(access, app->clock,
                                                              app->insertion->injection_target_window));
  });
}

void register_audio(Registrar& r) {
  r.with_app("start_audio_capture", [](const AppHandle& app, const CommandArgs& a) {
    return reply(audio::start_audio_capture(app->audio, a.u32("sampleRate"), a.u16("channels")));
  });
  r.with_app("stop_audio_capture", [](const AppHandle& app, const CommandArgs&) {
    return reply(audio::stop_audio_capture(app->audio));
  });
  r.with_app("list_audio_input_devices", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    return audio::list_audio_input_devices(app->audio);
  });
  r.with_app("get_audio_input_device", [](const AppHandle& app, const CommandArgs&) {
    return reply(audio::get_audio_input_device(app->audio));
  });
  r.with_app("set_audio_input_device", [](const AppHandle& app, const CommandArgs& a) {
    return reply(audio::set_audio_input_device(app->audio, a.opt_string("device")));
  });
}

void register_insertion(Registrar& r) {
  const auto platform = r.env().platform;
  r.with_app("inject_text", [](const AppHandle& app, const CommandArgs& a) {
    auto deps = state::insertion_deps(*app);
    return reply(insertion::inject_text(deps, a.string("text")));
  });
  r.with_app("cache_foreground_window", [](const AppHandle& app, const CommandArgs&) {
    return reply(insertion::cache_foreground_window(*app->insertion, *app->windows));
  });
  r.with_app("clipboard_copy", [](const AppHandle& app, const CommandArgs& a) {
    return reply(insertion::clipboard_copy(*app->insertion, a.string("text")));
  });
  r.with_app("clipboard_copy_rich", [platform](const AppHandle& app, const CommandArgs& a) {
    return reply(insertion::clipboard_copy_rich(*app->insertion, *platform.clipboard, a.string("plainText"),
                                                a.string("html")));
  });
  r.with_app("clipboard_paste", [](const AppHandle& app, const CommandArgs&) {
    return reply(insertion::clipboard_paste(*app->insertion));
  });
  r.plain("compose_report_email", [platform](const CommandContext&, const CommandArgs& a) {
    return reply(insertion::compose_report_email(*platform.processes, platform.folders->temp_dir(),
                                                 a.string("subject"), a.string("plainText"),
                                                 a.opt_string("htmlBody")));
  });
}

void register_history(Registrar& r) {
  const Opener open = r.opener();
  r.plain("history_list", [open](const CommandContext&, const CommandArgs& a) {
    std::optional<history::HistoryFilters> filters;
    if (const auto* given = a.opt_record<history::HistoryFilters>("filters")) filters = *given;
    return reply(history::history_list(open(), filters));
  });
  r.with_app("history_delete_records", [](const AppHandle& app, const CommandArgs& a) {
    return reply(history::history_delete_records(
        a.i64s("ids"), a.boolean("confirmed"),
        [app](std::string_view source) { emit_history_updated(*app, source); }));
  });
  const auto opener = r.env().platform.opener;
  r.plain("history_open_audio", [opener](const CommandContext&, const CommandArgs& a) {
    return reply(history::history_open_audio(a.string("path"), [opener](const std::filesystem::path& file) {
      auto started = opener->open_file(file);
      if (!started.ok()) return Result<void>(Err{started.error().message});
      return Result<void>();
    }));
  });
  r.plain("history_purge_preview",
          [](const CommandContext&, const CommandArgs&) { return reply(history::history_purge_preview()); });
  r.with_app("purge_history", [](const AppHandle& app, const CommandArgs& a) {
    return reply(history::purge_history(
        a.boolean("confirmed"), [app](std::string_view source) { emit_history_updated(*app, source); }));
  });
}

history::SyncState sync_state(const AppHandle& app) {
  return {app->backend, app->open_store, app->clock,
          [app](const Json& payload) { state::emit_to_all_windows(*app, "history_updated", payload); },
          app->mock_backend};
}

void register_sync(Registrar& r) {
  r.with_app("sync_pull", [](const AppHandle& app, const CommandArgs&) {
    return reply(history::sync_pull(sync_state(app)));
  });
  r.with_app("sync_list_devices", [](const AppHandle& app, const CommandArgs&) {
    return reply(history::sync_list_devices(sync_state(app)));
  });
  r.with_app("sync_delete_cloud_item", [](const AppHandle& app, const CommandArgs& a) {
    return reply(history::sync_delete_cloud_item(sync_state(app), a.string("itemId")));
  });
  r.with_app("sync_purge_all", [](const AppHandle& app, const CommandArgs&) {
    return reply(history::sync_purge_all(sync_state(app)));
  });
}

void register_settings(Registrar& r) {
  const Opener open = r.opener();
  const CommandEnvironment& env = r.env();
  const auto platform = env.platform;
  r.plain("get_runtime_storage_paths", [](const CommandContext&, const CommandArgs&) -> CommandResult {
    return runtime_paths::to_json(runtime_paths::runtime_storage_paths());
  });
  r.plain("get_history_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return settings::to_json(settings::load_history_settings(open()));
  });
  r.plain("get_sync_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return settings::to_json(settings::load_sync_settings(open()));
  });
  r.plain("get_startup_settings",
          [open, platform](const CommandContext&, const CommandArgs&) -> CommandResult {
            return settings::to_json(settings::load_startup_settings(open(), *platform.run_value));
          });
  r.plain("get_recording_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return settings::to_json(settings::load_recording_settings(open()));
  });
  r.plain("get_advanced_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return settings::to_json(settings::load_advanced_settings(open()));
  });
  r.plain("get_update_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return settings::to_json(settings::load_update_settings(open()));
  });

  r.with_app("set_history_settings", [open](const AppHandle& app, const CommandArgs& a) -> CommandResult {
    const auto& s = a.record<settings::HistorySettings>("settings");
    auto saved = commit(open, {{settings::keys::kHistoryEnabled, s.enabled},
                               {settings::keys::kHistorySaveAudio, s.save_audio},
                               {settings::keys::kHistoryRetentionDays,
                                s.retention_days ? Json(*s.retention_days) : Json(nullptr)}});
    if (!saved.ok()) return Err{saved.error()};
    history::apply_history_retention(s, app->clock);
    emit_history_updated(*app, "settings");
    return settings::to_json(s);
  });
  r.plain("set_sync_settings", [open](const CommandContext&, const CommandArgs& a) -> CommandResult {
    const auto& s = a.record<settings::SyncSettings>("settings");
    const settings::SyncSettings kept{s.enabled, settings::bound_sync_retention_days(s.retention_days)};
    auto saved = commit(open, {{settings::keys::kSyncEnabled, kept.enabled},
                               {settings::keys::kSyncRetentionDays, kept.retention_days}});
    if (!saved.ok()) return Err{saved.error()};
    return settings::to_json(kept);
  });
  r.plain("set_recording_settings", [open](const CommandContext&, const CommandArgs& a) -> CommandResult {
    const auto& s = a.record<settings::RecordingSettings>("settings");
    auto saved = commit(
        open, {{settings::keys::kRecordingAudioFormat, audio::is_mp3_format(s.audio_format) ? "mp3" : "ogg"},
               {settings::keys::kRecordingMaxSeconds,
                settings::bound_recording_max_seconds(s.max_recording_seconds)}});
    if (!saved.ok()) return Err{saved.error()};
    // Read again: the reader may give another value than the one stored (300 reads as 600).
    return settings::to_json(settings::load_recording_settings(open()));
  });
  r.plain("set_advanced_settings", [open](const CommandContext&, const CommandArgs& a) -> CommandResult {
    const auto& s = a.record<settings::AdvancedSettings>("settings");
    auto saved = commit(
        open, {{settings::keys::kAdvancedPasteDelayMs, s.paste_delay_ms},
               {settings::keys::kAdvancedInsertDelayMs, s.insert_delay_ms},
               {settings::keys::kAdvancedCopyDelayMs, s.copy_delay_ms},
               {settings::keys::kAdvancedPasteShortcut, settings::normalize_paste_shortcut(s.paste_shortcut)},
               {settings::keys::kAdvancedInjectMethod, settings::normalize_inject_method(s.inject_method)}});
    if (!saved.ok()) return Err{saved.error()};
    return settings::to_json(settings::load_advanced_settings(open()));
  });
  r.plain("set_update_settings", [open](const CommandContext&, const CommandArgs& a) -> CommandResult {
    const auto& s = a.record<settings::UpdateSettings>("settings");
    const std::string channel = settings::parse_update_channel(s.channel);
    auto saved = commit(open, {{settings::keys::kUpdateChannel, channel}});
    if (!saved.ok()) return Err{saved.error()};
    return settings::to_json(settings::UpdateSettings{channel});
  });
  r.plain("set_ui_locale", [open](const CommandContext&, const CommandArgs& a) {
    std::string locale = env::ascii_lower(env::trim_unicode(a.string("locale")));
    if (locale != "nl" && locale != "de" && locale != "en") locale = "fr";
    return reply(commit(open, {{settings::keys::kUiLocale, locale}}));
  });

  r.plain("set_startup_settings", [open, env](const CommandContext& context, const CommandArgs& a) {
    const StartupSettingsDeps deps{
        open, *env.platform.run_value, env.identity(), env.executable_path,
        [&context](const OrderedJson& settings) { context.shell.emit("window_prefs_changed", settings); }};
    return set_startup_settings(deps, a.record<settings::StartupSettings>("settings"));
  });

  r.plain("get_speechmike_profile_map", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(Json(settings::load_speechmike_profile_map(open())));
  });
  r.plain("get_double_tap_profile_map", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(Json(settings::load_double_tap_profile_map(open())));
  });
  r.plain("get_primary_trigger_profile_id",
          [open](const CommandContext&, const CommandArgs&) -> CommandResult {
            const auto id = settings::load_primary_trigger_profile_id(open());
            return id ? OrderedJson(*id) : OrderedJson(nullptr);
          });
  r.plain("set_primary_trigger_profile_id",
          [open](const CommandContext& context, const CommandArgs& a) -> CommandResult {
            const Json id = json::value_or_null(a.opt_i64("profileId"));
            auto saved = commit(open, {{settings::keys::kPrimaryTriggerProfileId, id}});
            if (!saved.ok()) return Err{saved.error()};
            OrderedJson payload = OrderedJson::object();
            payload["profile_id"] = id;
            context.shell.emit("primary_trigger_profile_updated", payload);
            return OrderedJson(nullptr);
          });
  r.plain("get_voice_profile", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    const auto stored = settings::store_value(open(), settings::keys::kVoiceProfileId);
    const auto id = stored ? settings::non_negative_integer(*stored) : std::nullopt;
    return id ? OrderedJson(*id) : OrderedJson(nullptr);
  });
  r.plain("set_voice_profile", [open](const CommandContext&, const CommandArgs& a) {
    return reply(
        commit(open, {{settings::keys::kVoiceProfileId, json::value_or_null(a.opt_i64("profileId"))}}));
  });
  r.plain("get_dictation_default_initialized",
          [open](const CommandContext&, const CommandArgs&) -> CommandResult {
            return OrderedJson(settings::load_dictation_default_initialized(open()));
          });
  r.plain("set_dictation_default_initialized", [open](const CommandContext&, const CommandArgs&) {
    return reply(commit(open, {{settings::keys::kDictationDefaultInitialized, true}}));
  });
  r.with_app("list_hotkeys", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    auto hotkeys = app->hotkeys.lock();
    if (!hotkeys.ok()) return Err{hotkeys.error()};
    return OrderedJson(Json(**hotkeys));
  });

  r.plain("get_default_backend_url", [](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(settings::default_backend_url());
  });
  const auto credential_target = env.paths.api_key_target;
  r.plain("get_backend_config", [open, platform, credential_target](const CommandContext&,
                                                                    const CommandArgs&) {
    const settings::ServiceAccess access{*platform.credentials, credential_target, *platform.computer_name};
    return CommandResult(settings::to_json(settings::load_backend_config(open(), access)));
  });
  r.with_app(
      "set_backend_config",
      [open, platform, credential_target](const AppHandle& app, const CommandArgs& a) -> CommandResult {
        auto store = open();
        if (!store.ok()) return Err{store.error()};
        const settings::ServiceAccess access{*platform.credentials, credential_target,
                                             *platform.computer_name};
        auto saved = settings::save_backend_config(*store.value(), access,
                                                   a.record<settings::BackendConfig>("config"));
        if (!saved.ok()) return Err{saved.error()};
        const auto& c = saved.value();
        auto client = backend::BackendClient::create(c.base_url, c.api_key)
                          .with_device(c.device_id, c.device_platform, c.device_label)
                          .with_session(app->session_id, app->app_version);
        auto replaced = backend::replace_backend_client(app->backend, std::move(client));
        if (!replaced.ok()) return Err{replaced.error()};
        // Sent once the client lock is released (no emit under a lock); a service command that clones the
        // client after this sees the new one.
        state::emit_to_all_windows(*app, "backend_config_updated",
                                   Json{{settings::keys::kApiKeyPresent, !c.api_key.empty()}});
        return OrderedJson(nullptr);
      });
  r.with_app("get_runtime_identity", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    return settings::to_json(settings::runtime_identity(app->app_version));
  });
  r.plain("is_packaged_app", [platform](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(settings::is_packaged_app_process(*platform.package_identity));
  });
  r.plain("get_api_key_storage_mode", [platform](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(settings::api_key_storage_mode(*platform.credentials));
  });
  r.plain("get_platform_capabilities",
          [platform](const CommandContext&, const CommandArgs&) -> CommandResult {
            return platform_capabilities(settings::api_key_storage_mode(*platform.credentials));
          });
  r.plain("is_advanced_settings_enabled",
          [args = env.process_args](const CommandContext&, const CommandArgs&) -> CommandResult {
            return OrderedJson(advanced_settings_flag(args()));
          });
  r.with_app("backend_content_cache_scope", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    auto client = app->backend.lock();
    if (!client.ok()) return Err{std::string(backend::kBackendLockError)};
    return OrderedJson(content_cache_scope(client->get()));
  });
}

void register_hotkeys(Registrar& r) {
  const Opener open = r.opener();
  const std::shared_ptr<win_hotkeys::HotkeyState> hotkeys = r.env().hotkeys;
  const auto tables = [open, hotkeys](AppState& app) {
    return win_hotkeys::HotkeyCommandState{
        .hotkeys = *hotkeys,
        .hotkey_map = app.hotkeys,
        .open_store = open,
        .emit = [events = app.events](std::string_view event, const Json& payload) {
          return events->emit_to_all_windows(event, payload);
        }};
  };
  r.with_app("register_hotkey", [tables](const AppHandle& app, const CommandArgs& a) {
    auto state = tables(*app);
    return reply(win_hotkeys::register_hotkey(state, a.string("combination"), a.string("action")));
  });
  r.with_app("unregister_hotkey", [tables](const AppHandle& app, const CommandArgs& a) {
    auto state = tables(*app);
    return reply(win_hotkeys::unregister_hotkey(state, a.string("combination")));
  });
  r.with_app("trigger_hotkey", [tables](const AppHandle& app, const CommandArgs& a) {
    auto state = tables(*app);
    return reply(win_hotkeys::trigger_hotkey(state, a.string("combination")));
  });
  r.plain("set_double_tap_profile_map", [open, hotkeys](const CommandContext&, const CommandArgs& a) {
    return reply(win_hotkeys::set_double_tap_profile_map(*hotkeys, open, a.profile_id_map("mapping")));
  });
  r.with_app("set_speechmike_profile_map",
             [open](const AppHandle& app, const CommandArgs& a) -> CommandResult {
               auto actions = win_hotkeys::set_speechmike_profile_map(open, a.profile_id_map("mapping"));
               if (!actions.ok()) return Err{actions.error()};
               return reply(speechmike::set_speechmike_actions(*app->speechmike, std::move(actions.value())));
             });
}

void register_speechmike(Registrar& r) {
  r.with_app("configure_speechmike_actions", [](const AppHandle& app, const CommandArgs& a) {
    return reply(speechmike::set_speechmike_actions(*app->speechmike, a.string_map("mapping")));
  });
  r.with_app("set_record_led", [](const AppHandle& app, const CommandArgs& a) {
    return reply(speechmike::request_speechmike_led(*app->speechmike, a.boolean("enabled")));
  });
  r.with_app("mock_speechmike_press", [](const AppHandle& app, const CommandArgs& a) -> CommandResult {
    if (!app->speechmike_mock) {
      return Err{
          speechmike::SpeechMikeError{speechmike::SpeechMikeErrorKind::DeviceUnavailable, {}}.message()};
    }
    for (auto& report : speechmike::mock_press_reports(a.u16("mask"))) {
      auto queued =
          speechmike::queue_mock_speechmike_press(*app->speechmike, *app->speechmike_mock, std::move(report));
      if (!queued.ok()) return Err{queued.error()};
    }
    return OrderedJson(nullptr);
  });
  r.with_app("get_speechmike_status", [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    return OrderedJson(speechmike::speechmike_is_connected(*app->speechmike, app->speechmike_is_mock));
  });
}

void register_bug_report(Registrar& r) {
  const bug_report::BundleCommandDeps deps{r.env().platform, r.env().paths, r.env().app_log_dir,
                                           r.env().identity};
  r.with_app("create_bug_report_bundle", [deps](const AppHandle& app, const CommandArgs& a) {
    return reply(bug_report::create_bug_report_bundle_command(
        *app, deps, a.record<bug_report::CreateBugReportBundleInput>("input")));
  });
  // Only the program's own bundles leave the machine: the folder they are made in is checked.
  r.with_app("backend_upload_bug_report", [folders = r.env().platform.folders](const AppHandle& app,
                                                                               const CommandArgs& a) {
    return reply(backend::backend_upload_bug_report(service(*app), a.string("zipPath"), a.string("reportId"),
                                                    a.opt_string("title"), folders->temp_dir(), app->clock));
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

// The update commands reach the updater that start-up set as the shell's updater hook; a packaged build
// has none and refuses before looking.
void register_updater(Registrar& r) {
  struct Reached {
    std::shared_ptr<updater::UpdaterService> service;
    AppHandle app;
  };
  auto reach = [](const CommandContext& context) -> Result<Reached> {
    auto app = context.state<AppState>();
    if (!app.ok()) return Err{app.error()};
    auto service = std::dynamic_pointer_cast<updater::UpdaterService>(context.shell.updater_backend());
    if (!service) return Err{"the updater is not available in this build"};
    return Reached{std::move(service), app.value()};
  };
  auto packaged = [env = r.env()] {
    return env.platform.package_identity && settings::is_packaged_app_process(*env.platform.package_identity);
  };
  auto command_state = [env = r.env(), packaged](AppState& app) {
    return updater::UpdateCommandState{.pending = app.pending_update,
                                       .packaged = packaged(),
                                       .dev_mode = env.identity().dev,
                                       .emit_download_event =
                                           [&app](const OrderedJson& payload) {
                                             state::emit_to_all_windows(app, "updater_download_event",
                                                                        payload);
                                           },
                                       .exit =
                                           [&app](int code) {
                                             if (app.app_exit) app.app_exit->exit(code);
                                           }};
  };
  r.plain("updater_check_channel", [=](const CommandContext& context, const CommandArgs& a) -> CommandResult {
    if (packaged()) return Err{updater::kPackagedRefusal};
    auto reached = reach(context);
    if (!reached.ok()) return Err{reached.error()};
    auto state = command_state(*reached.value().app);
    return updater::updater_check_channel(reached.value().service->environment(), state,
                                          a.opt_string("channel"), a.opt_bool("allowDowngrades"));
  });
  r.plain("updater_install_channel", [=](const CommandContext& context, const CommandArgs&) -> CommandResult {
    if (packaged()) return Err{updater::kPackagedRefusal};
    auto reached = reach(context);
    if (!reached.ok()) return Err{reached.error()};
    auto state = command_state(*reached.value().app);
    return updater::updater_install_channel(reached.value().service->environment(), state);
  });
}

}  // namespace

Result<void> register_commands(Dispatcher& dispatcher, CommandEnvironment environment) {
  register_records(dispatcher);
  Registrar r(dispatcher, std::move(environment));
  register_recording(r);
  register_service(r);
  register_file_transcription(r);
  register_context(r);
  register_context_capture(r);
  register_audio(r);
  register_insertion(r);
  register_history(r);
  register_sync(r);
  register_settings(r);
  register_speechmike(r);
  register_hotkeys(r);
  register_windows(r);
  register_bug_report(r);
  register_updater(r);
  return r.outcome();
}

}  // namespace vellorand::commands
