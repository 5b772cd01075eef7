/*
 * Connects the bundle builder to the running program. bundle_sources() reads fixed facts such as
 * paths and ids right away and wraps the rest in functions, which the builder calls at the point
 * of its run where each is needed. The command function runs the builder with those sources and
 * turns its result into JSON, and the registration at the end exposes it next to the upload
 * command. The wrapped functions refer to the application state and the dependencies, so both must
 * outlive the sources.
 */
#include "bug_report/bundle_command.h"

#include "audio/audio_commands.h"
#include "backend/bug_report_upload.h"
#include "backend/service_info.h"
#include "base/env.h"
#include "base/ids.h"
#include "history/sync.h"
#include "settings/backend_config.h"
#include "settings/runtime_identity.h"
#include "speechmike/speechmike_state.h"
#include "state/app_reach.h"
#include "telemetry/telemetry.h"

namespace vellorand::bug_report {

using json::Json;

namespace {

// Opens the store and loads the configuration anew on each call. Both the settings read at the
// start and the trigger diagnostics at the end use it, so the two may differ if a setting changes
// during the run.
settings::BackendConfig read_backend_config(state::AppState& app, const BundleCommandDeps& deps) {
  const settings::ServiceAccess access{*deps.platform.credentials, deps.paths.api_key_target,
                                       *deps.platform.computer_name};
  return settings::load_backend_config(app.open_store(), access);
}

// The service's version document; the lock is held only to copy the client.
Json version_document(state::AppState& app) {
  // This function has no failure result, so an unreachable service can't stop a bug report. Mock
  // mode and a client that can't be cloned both give the mock document; a failed request gives
  // {"error": text}, which backend_label shows as "unknown".
  if (app.mock_backend) return mock_version_document();
  auto client = backend::clone_backend_client(app.backend);
  if (!client.ok()) return mock_version_document();
  const auto reply = backend::get_backend_version(client.value());
  if (!reply.ok()) return Json{{"error", reply.failure().text()}};
  return reply.value();
}

}  // namespace

BundleSources bundle_sources(state::AppState& app, const BundleCommandDeps& deps) {
  BundleSources s;
  s.temp_dir = deps.platform.folders->temp_dir();
  s.clock = &app.clock;
  s.new_report_id = ids::new_uuid_v4;
  s.identity = settings::runtime_identity(app.app_version);
  s.session_id = app.session_id;
  s.paths = deps.paths;
  s.app_log_dir = deps.app_log_dir;
  s.telemetry_path = telemetry::telemetry_file_path();
  s.api_key_storage_mode = settings::api_key_storage_mode(*deps.platform.credentials);
  // Captures by reference and runs later, inside the builder's run(). Each loader gets a newly
  // opened store.
  s.read_settings = [&app, &deps] {
    SettingsRead read;
    read.backend = read_backend_config(app, deps);
    AppSettingsSnapshot& out = read.settings;
    out.history = settings::load_history_settings(app.open_store());
    out.sync = settings::load_sync_settings(app.open_store());
    out.advanced = settings::load_advanced_settings(app.open_store());
    out.recording = settings::load_recording_settings(app.open_store());
    out.startup =
        settings::load_startup_settings(app.open_store(), *deps.platform.run_value, deps.identity());
    out.update_channel = settings::load_update_settings(app.open_store()).channel;
    // Takes the opener itself, not an opened store as the loaders above do.
    out.sync_last_pull_at = history::read_sync_last_pull_at(app.open_store);
    return read;
  };
  s.version_document = [&app] { return version_document(app); };
  // Only limit and offset are set, so the other filters keep their defaults and the first page of
  // the list comes back.
  s.newest_history = [](std::int64_t limit) {
    history::HistoryFilters newest;
    newest.limit = limit;
    newest.offset = 0;
    return history::list_history_records(newest);
  };
  s.triggers = [&app, &deps] {
    // Read again rather than taken from read_settings, so the profile ids reflect the
    // configuration at the time of the diagnostics.
    const settings::BackendConfig config = read_backend_config(app, deps);
    TriggerDiagnosticsSnapshot t;
    t.speechmike_profile_map = settings::load_speechmike_profile_map(app.open_store());
    t.double_tap_profile_map = settings::load_double_tap_profile_map(app.open_store());
    t.keyboard_hotkeys = settings::load_hotkey_map(app.open_store());
    t.voice_profile_id = config.voice_profile_id;
    t.dual_profile_id = config.dual_profile_id;
    t.text_action_profile_id = config.text_action_profile_id;
    return t;
  };
  s.audio_input = [&app] {
    AudioInputDiagnosticsSnapshot a;
    a.selected_device = settings::read_audio_input_device(app.open_store());
    // If the devices can't be listed, the list stays empty and the selected device is still
    // reported. Entries that aren't strings are skipped, because get<std::string>() would throw on
    // them.
    if (auto listed = audio::list_audio_input_devices(app.audio); listed.ok()) {
      for (const auto& name : listed.value()) {
        if (name.is_string()) a.available_devices.push_back(name.get<std::string>());
      }
    }
    return a;
  };
  s.runtime = [&app] {
    RuntimeDiagnosticsSnapshot r;
    r.speechmike_connected = speechmike::speechmike_is_connected(*app.speechmike, app.speechmike_is_mock);
    // The state is turned into text while the lock result is alive, and it goes out of scope with
    // the if. When locking fails, recording_state keeps its default.
    if (auto current = app.recording_state.lock(); current.ok())
      r.recording_state = std::string(state::recording_state_name(**current));
    return r;
  };
  s.environment.lookup = [](const char* name) { return env::env_var(name); };
  // Holds a reference to deps, like the functions above, and is handed on with the environment
  // when the manifest is built.
  s.environment.is_packaged = [&deps] {
    return settings::is_packaged_app_process(*deps.platform.package_identity);
  };
  return s;
}

Result<json::OrderedJson> create_bug_report_bundle_command(state::AppState& app,
                                                           const BundleCommandDeps& deps,
                                                           const CreateBugReportBundleInput& input) {
  // The temporary sources last until this full expression ends, which covers the whole run, so
  // their references to app and deps remain valid throughout.
  auto result = create_bug_report_bundle(input, bundle_sources(app, deps));
  if (!result.ok()) return Err{result.error()};
  return to_json(result.value());
}

void register_bug_report_commands(command_registry::Registrar& r, const BundleCommandDeps& deps) {
  using command_registry::CommandArgs;
  using command_registry::reply;
  using state::AppHandle;
  // Gives the registry the reader for this record, under the name by which
  // a.record<CreateBugReportBundleInput> below gets its typed input.
  r.registry().register_record<CreateBugReportBundleInput>(
      "CreateBugReportBundleInput",
      command_registry::record_reader(&create_bug_report_bundle_input_from_json));
  const auto whole_state = state::app();
  // deps is captured by value because the handler runs long after this function has returned.
  // bundle_sources then refers to this stored copy, so changing the capture to a reference would
  // leave those functions dangling.
  r.with(whole_state, "create_bug_report_bundle", [deps](const AppHandle& app, const CommandArgs& a) {
    return reply(create_bug_report_bundle_command(*app, deps, a.record<CreateBugReportBundleInput>("input")));
  });
  // Only the program's own bundles leave the machine: the folder they are made in is checked.
  r.with(whole_state, "backend_upload_bug_report",
         [folders = deps.platform.folders](const AppHandle& app, const CommandArgs& a) {
           // temp_dir() comes from the same folders object that bundle_sources uses, so the folder
           // checked at upload is the one bundles are made in. If one of the two changes, the
           // other must follow.
           return reply(backend::backend_upload_bug_report(
               state::service_command_state(*app), a.string("zipPath"), a.string("reportId"),
               a.opt_string("title"), folders->temp_dir(), app->clock));
         });
}

}  // namespace vellorand::bug_report
