/*
 * Sets up the application state and derives from it the smaller views and hooks that other modules
 * work with. The views refer to members of AppState instead of copying them, so the state must
 * outlive them; the context prefetch environment secures this by holding the handle itself.
 * Settings are read through open_settings at the moment of use, so a change takes effect without a
 * restart. The SpeechMike listener is ended by stop_speechmike_listener, as destroying the state
 * only lets its thread go.
 */
#include "state/app_state.h"

#include <utility>

#include "base/log.h"
#include "history/sync.h"

namespace vellorand::state {

namespace {

// The insertion settings from the advanced settings, read when insertion asks (each use).
insertion::InsertionSettings read_insertion_settings(const AppState& state) {
  // The shortcut and the method pass through normalize functions before use, while the two delays
  // are taken as stored.
  const settings::AdvancedSettings advanced = settings::load_advanced_settings(open_settings(state));
  insertion::InsertionSettings out;
  out.paste_delay_ms = advanced.paste_delay_ms;
  out.insert_delay_ms = advanced.insert_delay_ms;
  out.paste_shortcut = settings::normalize_paste_shortcut(advanced.paste_shortcut);
  out.inject_method = settings::normalize_inject_method(advanced.inject_method);
  return out;
}

// The mock back-end keeps every dictation local: a push would reach the configured service's account.
WorkflowHooks without_cloud_push(WorkflowHooks hooks) {
  hooks.push_history_to_cloud = nullptr;
  return hooks;
}

}  // namespace

// Fills the gaps a caller leaves: a null clock becomes the system clock, and a missing SpeechMike
// state is built from the environment without a device. The simulated device is kept only with
// mock hardware, and the cloud push hook is removed with the mock back-end. Members are
// initialised in the order of their declaration, not of this list, so speechmike must stay
// declared before speechmike_config, which reads from it.
AppState::AppState(AppStateInit init)
    : session_id(std::move(init.session_id)),
      app_version(std::move(init.app_version)),
      mock_hardware(init.mock_hardware),
      mock_backend(init.mock_backend),
      backend(std::move(init.backend), std::string(kPlainLockText)),
      insertion(std::move(init.insertion)),
      audio(std::move(init.audio)),
      hotkeys(std::move(init.hotkeys), std::string(kPlainLockText)),
      speechmike(init.speechmike ? std::move(init.speechmike)
                                 : std::make_shared<speechmike::SpeechMikeState>(
                                       speechmike::speechmike_config_from_env(), nullptr,
                                       init.clock != nullptr ? *init.clock : system_clock())),
      speechmike_stop(init.speechmike_stop ? std::move(init.speechmike_stop)
                                           : std::make_shared<std::atomic<bool>>(false)),
      speechmike_config(speechmike->config),
      speechmike_mock(init.mock_hardware ? std::move(init.speechmike_mock) : nullptr),
      speechmike_is_mock(init.mock_hardware),
      events(std::move(init.events)),
      open_store(std::move(init.open_store)),
      recordings_dir(std::move(init.recordings_dir)),
      windows(std::move(init.windows)),
      keyboard(std::move(init.keyboard)),
      app_exit(std::move(init.app_exit)),
      telemetry(init.telemetry ? std::move(init.telemetry) : std::make_shared<telemetry::Telemetry>()),
      hooks(init.mock_backend ? without_cloud_push(std::move(init.hooks)) : std::move(init.hooks)),
      clock(init.clock != nullptr ? *init.clock : system_clock()),
      tasks(init.tasks) {}

AppState::~AppState() {
  // The listener outlives the record: its handle is let go, the thread keeps running.
  auto listener = speechmike_thread.lock();
  // Destroying a std::thread that is still joinable ends the whole program, hence the detach.
  if (listener.ok() && listener.value()->has_value() && (*listener.value())->joinable()) {
    (*listener.value())->detach();
  }
}

void stop_speechmike_listener(AppState& state) {
  // The flag is set before the wake-up, so a listener roused from its sleep finds the request to
  // stop.
  state.speechmike_stop->store(true);
  speechmike::wake_speechmike_listener(*state.speechmike);
  std::optional<std::thread> listener;
  // The handle is taken out under the lock, and the lock is released before the join, so other
  // users of the record do not wait for the thread to finish. A second call finds no handle and
  // returns without joining.
  if (auto recorded = state.speechmike_thread.lock(); recorded.ok())
    listener = std::exchange(*recorded.value(), std::nullopt);
  if (listener && listener->joinable()) listener->join();
}

backend::ServiceCommandState service_command_state(AppState& state) {
  return backend::ServiceCommandState{state.backend, state.mock_backend};
}

context_capture::DictationContextState dictation_context_state(AppState& state) {
  return context_capture::DictationContextState{state.context_session, state.backend, state.events.get(),
                                                state.clock};
}

std::shared_ptr<const context_capture::ContextPrefetchEnv> context_prefetch_env(
    const AppHandle& app, const context_capture::DesktopAccess& desktop) {
  AppState& state = *app;
  return std::make_shared<const context_capture::ContextPrefetchEnv>(context_capture::ContextPrefetchEnv{
      .owner = app,
      .context = dictation_context_state(state),
      .app_version = state.app_version,
      .capture_snapshot = context_capture::snapshot_capture(desktop, state.clock),
      .tasks = state.tasks,
      .document_memory = {state.document_memory, state.clock,
                          context_capture::scan_capture(desktop, state.clock), state.tasks},
      .spawn = context_capture::task_runtime_spawner(state.tasks),
  });
}

SpawnContextPrefetch context_prefetch_hook(std::function<AppHandle()> resolve,
                                           context_capture::DesktopAccess desktop) {
  return [resolve = std::move(resolve), desktop = std::move(desktop)](
             const std::string& workflow_id, std::string_view mode, std::optional<std::uint64_t> profile_id,
             std::optional<platform::WindowHandle> target_window) {
    // Resolved at each call, so the hook can be created before the state exists. A call that comes
    // too early is logged and skipped.
    AppHandle app = resolve();
    if (!app) {
      log::get("app_lib::commands")
          ->warn("Context prefetch skipped for workflow_id={}: the application state is not ready",
                 workflow_id);
      return;
    }
    // The mode arrives as a view and is copied into a string, so the request does not depend on
    // the caller's buffer.
    context_capture::spawn_context_prefetch(context_prefetch_env(app, desktop),
                                            {workflow_id, std::string(mode), profile_id, target_window});
  };
}

std::function<void(const backend::BackendClient&, const SyncPushRequest&)> cloud_push_hook(
    std::shared_ptr<window_events::WindowEvents> events) {
  return [events = std::move(events)](const backend::BackendClient& client, const SyncPushRequest& r) {
    // The request's fields are sorted into two groups: the texts form the content, while file
    // name, duration, profile, model and stop time form the metadata. row_id travels beside them.
    history::SyncPush push{.sync_id = r.sync_id,
                           .content = history::build_sync_content(
                               r.text, r.primary_stt_text, r.secondary_stt_text, r.expected_transcription),
                           .metadata = history::build_sync_metadata(r.upload_filename, r.duration_secs,
                                                                    r.profile_id, r.stt_model, r.stopped_at),
                           .retention_days = r.sync_settings.retention_days,
                           .row_id = r.row_id};
    history::push_history_to_cloud(client, push, events.get());
  };
}

insertion::InsertionDeps insertion_deps(AppState& state) {
  // insertion and events are dereferenced here, so both must be set before this is called. The
  // lambda refers to the state and reads the settings each time insertion asks.
  return insertion::InsertionDeps{*state.insertion, *state.events,
                                  [&state] { return read_insertion_settings(state); }, state.clock};
}

settings::OpenStore open_settings(const AppState& state) {
  // A state built without an opener gives an error result here, so callers have one failure path
  // for this and for a store that does not open.
  if (!state.open_store) return Err{"settings store unavailable"};
  return state.open_store();
}

std::optional<json::Json> read_store_value(const AppState& state, const std::string& key) {
  return settings::store_value(open_settings(state), key);
}

void emit_to_all_windows(AppState& state, std::string_view event, const json::OrderedJson& payload) {
  // Unlike insertion_deps, this accepts a state without events: nothing is sent. A failed send is
  // ignored too.
  if (state.events) (void)state.events->emit_to_all_windows(event, payload);
}

}  // namespace vellorand::state
