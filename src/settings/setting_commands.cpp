/*
 * Binds the settings command names to handlers that turn page arguments into typed records, call
 * the load and save functions, and answer with JSON or an error. Handlers run long after
 * registration, so they capture copies of the store opener and platform handles and open the store
 * when called. Plain commands need only those; the ones registered with a reach also get a view of
 * the application state for the call. The setter of the service configuration joins the two: it
 * saves first, then swaps the running client, then announces the change.
 */
#include "settings/setting_commands.h"

#include "backend/instruction_settings.h"
#include "runtime_paths/runtime_paths.h"
#include "settings/backend_config.h"
#include "settings/runtime_identity.h"
#include "settings/startup_settings_command.h"
#include "settings/store_adapters.h"
#include "settings/store_keys.h"
#include "shell/shell_events.h"

namespace vellorand::settings {

using command_registry::CommandArgs;
using command_registry::CommandContext;
using command_registry::CommandResult;
using command_registry::record_reader;
using command_registry::reply;
using json::Json;
using json::OrderedJson;

// Ties each record type to the function that parses it, so a handler can ask for a.record<T>() and
// get a typed value. The instruction settings' record is registered apart, together with the
// commands that take it.
void register_setting_records(command_registry::CommandRegistry& registry) {
  registry.register_record<BackendConfig>("BackendConfig", record_reader(&backend_config_from_json));
  registry.register_record<HistorySettings>("HistorySettings", record_reader(&history_settings_from_json));
  registry.register_record<SyncSettings>("SyncSettings", record_reader(&sync_settings_from_json));
  registry.register_record<RecordingSettings>("RecordingSettings",
                                              record_reader(&recording_settings_from_json));
  registry.register_record<AdvancedSettings>("AdvancedSettings", record_reader(&advanced_settings_from_json));
  registry.register_record<StartupSettings>("StartupSettings", record_reader(&startup_settings_from_json));
  registry.register_record<UpdateSettings>("UpdateSettings", record_reader(&update_settings_from_json));
}

namespace {

// A group's setter: saves the group the page sent and answers with what the store kept of it.
template <class Settings>
void register_group_setter(command_registry::Registrar& r, std::string_view name, const StoreOpener& open,
                           Result<Settings> (*save)(const StoreOpener&, const Settings&)) {
  // The opener and the function pointer are captured by value, because the handler outlives this
  // call.
  r.plain(name, [open, save](const CommandContext&, const CommandArgs& a) -> CommandResult {
    auto kept = save(open, a.record<Settings>("settings"));
    if (!kept.ok()) return Err{kept.error()};
    // The reply is what was kept, not what was sent, and the two can differ: sync settings
    // submitted with 90 retention days come back with 30.
    return to_json(kept.value());
  });
}

void register_groups(command_registry::Registrar& r, const SettingCommandEnv& env) {
  // Copied out of env so that the handlers hold no reference to a parameter that may be gone when
  // they run. The platform copy still reaches the same system services through its pointers.
  const StoreOpener open = env.open;
  const auto platform = env.platform;
  r.plain("get_runtime_storage_paths", [](const CommandContext&, const CommandArgs&) -> CommandResult {
    return runtime_paths::to_json(runtime_paths::runtime_storage_paths());
  });
  r.plain("get_history_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    // The result of open() is handed on unchecked here and in the other getters; a store that did
    // not open is left to the load function, so these commands have no error path of their own.
    return to_json(load_history_settings(open()));
  });
  r.plain("get_sync_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return to_json(load_sync_settings(open()));
  });
  r.plain("get_startup_settings",
          [open, platform](const CommandContext&, const CommandArgs&) -> CommandResult {
            // Needs the run value besides the store, because launch_at_login is read from the
            // system and not from a stored key.
            return to_json(load_startup_settings(open(), *platform.run_value));
          });
  r.plain("get_recording_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return to_json(load_recording_settings(open()));
  });
  r.plain("get_advanced_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return to_json(load_advanced_settings(open()));
  });
  r.plain("get_update_settings", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return to_json(load_update_settings(open()));
  });

  register_group_setter(r, "set_sync_settings", open, &save_sync_settings);
  register_group_setter(r, "set_recording_settings", open, &save_recording_settings);
  register_group_setter(r, "set_advanced_settings", open, &save_advanced_settings);
  register_group_setter(r, "set_update_settings", open, &save_update_settings);
  // Answers only success or failure. The locale actually kept is not returned, although an unknown
  // one is replaced by "fr".
  r.plain("set_ui_locale", [open](const CommandContext&, const CommandArgs& a) {
    return reply(save_ui_locale(open, a.string("locale")));
  });
  // Takes the whole env because it also needs the process facts. The identity is asked for now,
  // while executable_path is passed on as a function, so it is run only if the callee calls it.
  r.plain("set_startup_settings", [open, env](const CommandContext& context, const CommandArgs& a) {
    // Lives on the stack for this call; deps is used only by the call below, which ends before
    // events goes away.
    shell::ShellEvents events(context.shell);
    const StartupSettingsDeps deps{open, *env.platform.run_value, env.identity(), env.executable_path,
                                   events};
    return set_startup_settings(deps, a.record<StartupSettings>("settings"));
  });
}

void register_profile_choices(command_registry::Registrar& r, const StoreOpener& open) {
  r.plain("get_speechmike_profile_map", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(Json(load_speechmike_profile_map(open())));
  });
  r.plain("get_double_tap_profile_map", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(Json(load_double_tap_profile_map(open())));
  });
  r.plain("get_primary_trigger_profile_id",
          [open](const CommandContext&, const CommandArgs&) -> CommandResult {
            // No usable id is answered as null rather than as an error, so the page sees "nothing
            // chosen".
            const auto id = load_primary_trigger_profile_id(open());
            return id ? OrderedJson(*id) : OrderedJson(nullptr);
          });
  r.plain("set_primary_trigger_profile_id",
          [open](const CommandContext& context, const CommandArgs& a) -> CommandResult {
            // With no id given, null is stored. load_primary_trigger_profile_id reads null as
            // none, so this is how the choice is cleared.
            const Json id = json::value_or_null(a.opt_i64("profileId"));
            auto saved = commit_settings(open, {{keys::kPrimaryTriggerProfileId, id}});
            // Returns before the event is sent, so windows are not told of a choice that was not
            // saved.
            if (!saved.ok()) return Err{saved.error()};
            OrderedJson payload = OrderedJson::object();
            // The event carries the same JSON value that was committed, null included, so
            // listeners can update without reading the store.
            payload["profile_id"] = id;
            context.shell.emit("primary_trigger_profile_updated", payload);
            return OrderedJson(nullptr);
          });
  r.plain("get_voice_profile", [open](const CommandContext&, const CommandArgs&) -> CommandResult {
    const auto stored = store_value(open(), keys::kVoiceProfileId);
    // Same rule as the other profile ids: only a whole number of zero or more counts. A stored 12
    // is answered as 12; a stored "12" or null is answered as null.
    const auto id = stored ? non_negative_integer(*stored) : std::nullopt;
    return id ? OrderedJson(*id) : OrderedJson(nullptr);
  });
  r.plain("set_voice_profile", [open](const CommandContext&, const CommandArgs& a) {
    // A missing id is stored as null, which get_voice_profile answers as null again. Unlike the
    // primary trigger profile, no event is sent.
    return reply(
        commit_settings(open, {{keys::kVoiceProfileId, json::value_or_null(a.opt_i64("profileId"))}}));
  });
  r.plain("get_dictation_default_initialized",
          [open](const CommandContext&, const CommandArgs&) -> CommandResult {
            return OrderedJson(load_dictation_default_initialized(open()));
          });
  r.plain("set_dictation_default_initialized", [open](const CommandContext&, const CommandArgs&) {
    // Takes no argument and can only set the flag; this command cannot clear it.
    return reply(commit_settings(open, {{keys::kDictationDefaultInitialized, true}}));
  });
}

void register_installation(command_registry::Registrar& r, const SettingCommandEnv& env) {
  const StoreOpener open = env.open;
  const auto platform = env.platform;
  // A copy of the name alone, so the handler below does not have to capture env.
  const auto credential_target = env.credential_target;
  r.plain("get_default_backend_url", [](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(default_backend_url());
  });
  r.plain("get_backend_config",
          [open, platform, credential_target](const CommandContext&, const CommandArgs&) {
            // Built for each call from the captured handles. It refers to the vault and the
            // computer name rather than owning them, so it must not be kept beyond the handler.
            const ServiceAccess access{*platform.credentials, credential_target, *platform.computer_name};
            return CommandResult(to_json(load_backend_config(open(), access)));
          });
  r.plain("is_packaged_app", [platform](const CommandContext&, const CommandArgs&) -> CommandResult {
    // Asked when the command runs, not at registration, so the answer is that of the system at
    // that moment.
    return OrderedJson(is_packaged_app_process(*platform.package_identity));
  });
  r.plain("get_api_key_storage_mode", [platform](const CommandContext&, const CommandArgs&) -> CommandResult {
    return OrderedJson(api_key_storage_mode(*platform.credentials));
  });
}

}  // namespace

// The setters among these take records that register_setting_records supplies, so a program needs
// both calls.
void register_setting_commands(command_registry::Registrar& r, const SettingCommandEnv& env) {
  register_groups(r, env);
  register_profile_choices(r, env.open);
  register_installation(r, env);
}

void register_service_setting_commands(command_registry::Registrar& r, const SettingCommandEnv& env,
                                       const command_registry::Reach<ServiceSettingsView>& app) {
  // Registered here and not with the other records because the type belongs to the backend side
  // and is used only by set_instruction_settings below.
  r.registry().register_record<backend::InstructionSettings>(
      "InstructionSettings", record_reader(&backend::instruction_settings_from_json));
  r.with(app, "get_instruction_settings", [](ServiceSettingsView& v, const CommandArgs&) {
    // The adapter is made for this call over the application's own opener, v.app_store, and goes
    // away with it. It gives the backend function its settings storage without that function
    // knowing the store.
    InstructionSettingsFromStore store(v.app_store);
    return reply(backend::get_instruction_settings(v.service, store));
  });
  r.with(app, "set_instruction_settings", [](ServiceSettingsView& v, const CommandArgs& a) {
    InstructionSettingsFromStore store(v.app_store);
    return reply(backend::set_instruction_settings(v.service, store,
                                                   a.record<backend::InstructionSettings>("settings")));
  });
  // Each step runs only if the one before succeeded: open the store, save, build a client, put it
  // in the slot, announce. The event says only whether a key is present and never carries the key
  // itself. The captures are taken from env one by one, so env need not outlive registration.
  r.with(app, "set_backend_config",
         [open = env.open, platform = env.platform, credential_target = env.credential_target](
             ServiceSettingsView& v, const CommandArgs& a) -> CommandResult {
           auto store = open();
           if (!store.ok()) return Err{store.error()};
           const ServiceAccess access{*platform.credentials, credential_target, *platform.computer_name};
           // Saving comes before the client is replaced, so a failed save leaves the running
           // client in use together with the old configuration.
           auto saved = save_backend_config(*store.value(), access, a.record<BackendConfig>("config"));
           if (!saved.ok()) return Err{saved.error()};
           // The client is built from the values returned by the save, not from the submitted
           // record, so it works with what was kept.
           const auto& c = saved.value();
           // The session id and app version come from the running application, so the new client
           // continues the same session against the new address and key.
           auto client = backend::BackendClient::create(c.base_url, c.api_key)
                             .with_device(c.device_id, c.device_platform, c.device_label)
                             .with_session(v.session_id, v.app_version);
           auto replaced = backend::replace_backend_client(v.service.backend, std::move(client));
           // By now the configuration is saved: an error here reports the swap, the store and
           // vault keep the new values, and no event is sent.
           if (!replaced.ok()) return Err{replaced.error()};
           // Sent once the client lock is released (no emit under a lock); a service command that clones
           // the client after this sees the new one.
           if (v.events != nullptr) {
             (void)v.events->emit_to_all_windows("backend_config_updated",
                                                 Json{{keys::kApiKeyPresent, !c.api_key.empty()}});
           }
           return OrderedJson(nullptr);
         });
  r.with(app, "get_runtime_identity", [](ServiceSettingsView& v, const CommandArgs&) -> CommandResult {
    // Uses the default second argument, the constants embedded in this build; only the version
    // comes from the application.
    return to_json(runtime_identity(v.app_version));
  });
}

}  // namespace vellorand::settings
