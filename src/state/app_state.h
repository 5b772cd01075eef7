// The process-wide application state: built once at set-up, shared by every command, task and worker
// thread. Each mutable member has its own lock and the failure text its users report when it is poisoned.
// Modules never see the whole record: small accessors below hand each one the narrow view it was
// written against (ServiceCommandState, DictationContextState, InsertionDeps, AudioState).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/audio_capture.h"
#include "audio/mic_notices.h"
#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "base/clock.h"
#include "base/deadline_timer.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "base/tasks.h"
#include "context_capture/context_prefetch.h"
#include "context_capture/dictation_context_session.h"
#include "context_capture/document_memory.h"
#include "insertion/inject_text.h"
#include "insertion/insertion_context.h"
#include "platform/keyboard_input.h"
#include "platform/window_system.h"
#include "recording_operations/recording_operations_lock.h"
#include "settings/setting_groups.h"
#include "settings/store.h"
#include "speechmike/speechmike_device.h"
#include "speechmike/speechmike_state.h"
#include "state/recording_session.h"
#include "telemetry/telemetry.h"
#include "updater/update_feed.h"

namespace vellorand::state {

// The shell's application exit (the self-test's last step). Never fails.
class AppExit {
 public:
  virtual ~AppExit() = default;
  virtual void exit(int code) = 0;
};

// What the cloud-sync push of a new dictation receives; the sync module builds the content and the
// metadata from it.
struct SyncPushRequest {
  std::optional<std::int64_t> row_id;  // none when the history did not keep the dictation
  std::string sync_id;
  std::optional<std::string> text;
  std::optional<std::string> primary_stt_text;
  std::optional<std::string> secondary_stt_text;
  std::optional<std::string> expected_transcription;
  std::string upload_filename;
  double duration_secs = 0.0;
  std::optional<std::uint64_t> profile_id;
  std::optional<std::string> stt_model;
  Clock::SystemTime stopped_at{};
  settings::SyncSettings sync_settings;
};

using SpawnContextPrefetch = std::function<void(const std::string& workflow_id, std::string_view mode,
                                                std::optional<std::uint64_t> profile_id,
                                                std::optional<platform::WindowHandle> target_window)>;

// Hooks filled by modules that are not part of the recording workflow itself. Each may stay empty: the
// workflow then skips the step (a debug line says so).
struct WorkflowHooks {
  // The context prefetch started beside a recording (snapshot, context/complete, document memory). Must
  // return at once.
  SpawnContextPrefetch spawn_context_prefetch;
  // The awaited cloud push of a new dictation, with a client copy; its outcome is the sync module's.
  std::function<void(const backend::BackendClient& client, const SyncPushRequest& request)>
      push_history_to_cloud;
  // The self-test's "context" mode: the context snapshot of the foreground window, its members in field
  // order. Never fails.
  std::function<json::OrderedJson(std::string_view recording_mode, const std::string& app_version)>
      capture_context_snapshot;
  // Tests and the latency bench only: called at each step of a finish between the saved recording and
  // its history row, so that a test can make any step throw and the bench can time each.
  std::function<void(std::string_view step)> finish_step;
};

// Everything set-up hands to the record; the members are built from it.
struct AppStateInit {
  std::string session_id;
  std::string app_version;
  bool mock_hardware = false;
  bool mock_backend = false;
  backend::BackendClient backend;
  std::unique_ptr<insertion::InsertionState>
      insertion;  // job sender, busy flag, target window, clipboard, typer
  audio::AudioEnvironment audio;
  std::shared_ptr<window_events::WindowEvents> events;  // the shell's emit, to all windows and by label
  std::function<settings::OpenStore()> open_store;      // the settings store (opened through the plug-in)
  std::optional<std::filesystem::path> recordings_dir;  // of the runtime storage paths (debug audio copy)
  std::shared_ptr<platform::WindowSystem> windows;      // the text action's focus call
  std::shared_ptr<platform::KeyboardInput> keyboard;    // the text action's Ctrl+C
  // The SpeechMike state set-up prepared (a state without device when absent) and, with mock hardware,
  // the simulated device whose queue `mock_speechmike_press` fills.
  std::shared_ptr<speechmike::SpeechMikeState> speechmike;
  std::shared_ptr<speechmike::MockSpeechMikeDevice> speechmike_mock;
  std::shared_ptr<std::atomic<bool>> speechmike_stop;  // the listener's; a new one when absent
  std::shared_ptr<AppExit> app_exit;
  std::shared_ptr<telemetry::Telemetry> telemetry;  // the program's; none: one of the record's own
  WorkflowHooks hooks;
  Clock* clock = &system_clock();              // debounce, watchdog, self-test waits, durations
  std::map<std::string, std::string> hotkeys;  // the stored "hotkeys" map at start
  TaskRuntime& tasks;                          // the program's lanes and blocking pool; outlives the record
};

// Failure texts of the members' locks, as their users report them.
inline constexpr std::string_view kPlainLockText = "lock";
inline constexpr std::string_view kRecordingSessionLockText = "recording session lock poisoned";
inline constexpr std::string_view kPendingUpdateLockText = "pending_update lock poisoned";
inline constexpr std::string_view kSpeechMikeThreadLockText = "speechmike thread";

struct AppState {
  explicit AppState(AppStateInit init);
  // Lets go of the SpeechMike listener's thread without stopping it.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Identity of this run (sent as x-session-id / x-app-version).
  const std::string session_id;
  const std::string app_version;
  const bool mock_hardware;
  const bool mock_backend;

  // The service client: "lock" in the front-end service commands, "backend lock poisoned" in the
  // recording start and the dictation context, which report their own text.
  Guarded<backend::BackendClient> backend;
  // `job_sender`, `injection_busy`, `target_window`, `clipboard` and `text_typer` live here.
  std::unique_ptr<insertion::InsertionState> insertion;
  // One permit; a start tries it, a stop waits for it.
  recording_operations::RecordingOperationsLock recording_operations;
  // `active_capture` ("lock") and the capture's environment.
  audio::AudioState audio;
  // Per input device, the level outcomes of the last dictations and when each notice was last raised.
  audio::MicNoticeHistory mic_notices;
  // Whether the user was told, this run, that the history cannot be written.
  std::atomic<bool> history_failure_told{false};
  Guarded<std::optional<RecordingSession>> recording_session{std::string(kRecordingSessionLockText)};
  Guarded<RecordingState> recording_state{RecordingState::idle, std::string(kPlainLockText)};
  context_capture::ContextSessionSlot context_session{std::string(context_capture::kContextSessionLockError)};
  Guarded<std::optional<std::string>> last_transcription{std::string(kPlainLockText)};
  // Combination text -> action text, as the front-end lists them; changes together with the keyboard
  // hook's bindings and the stored "hotkeys" (win_hotkeys/trigger_maps.h).
  Guarded<std::map<std::string, std::string>> hotkeys;
  // Window key -> the document memory entry of that document.
  context_capture::DocumentMemory document_memory{std::string(kPlainLockText)};
  // The update found by the last check, kept for the install.
  Guarded<std::optional<updater::Update>> pending_update{std::string(kPendingUpdateLockText)};
  // Workflow id -> the failed row of an upload in flight, which a quit that comes first writes.
  Guarded<std::map<std::string, std::function<bool()>>> interrupted_upload_rows{std::string(kPlainLockText)};
  // SpeechMike: the shared state (device slot, actions, callbacks, baseline; each slot its own lock), the
  // listener's stop flag and thread, the button table and ids in use, and the simulated device (mock
  // hardware only).
  const std::shared_ptr<speechmike::SpeechMikeState> speechmike;
  const std::shared_ptr<std::atomic<bool>> speechmike_stop;
  Guarded<std::optional<std::thread>> speechmike_thread{std::string(kSpeechMikeThreadLockText)};
  const speechmike::SpeechMikeConfig speechmike_config;
  const std::shared_ptr<speechmike::MockSpeechMikeDevice> speechmike_mock;
  const bool speechmike_is_mock;

  // The shell and set-up facilities the workflows reach through the application handle.
  const std::shared_ptr<window_events::WindowEvents> events;
  const std::function<settings::OpenStore()> open_store;
  const std::optional<std::filesystem::path> recordings_dir;
  const std::shared_ptr<platform::WindowSystem> windows;
  const std::shared_ptr<platform::KeyboardInput> keyboard;
  const std::shared_ptr<AppExit> app_exit;
  // The dictation events' telemetry lines.
  const std::shared_ptr<telemetry::Telemetry> telemetry;
  const WorkflowHooks hooks;
  Clock& clock;
  // Where the workflows run their detached tasks and blocking work.
  TaskRuntime& tasks;
  // The maximum-duration stop of the recording in progress: armed at its start, disarmed when the
  // session is taken. One thread for the whole run, ended with the record.
  DeadlineTimer recording_watchdog{clock, "recording watchdog"};
};

using AppHandle = std::shared_ptr<AppState>;

// Sets the SpeechMike listener's stop flag and joins its thread (at most one poll period), so that
// nothing it calls can outlast what it reports to. Does nothing when no listener is recorded.
void stop_speechmike_listener(AppState& state);

// Narrow views, built for one call.
backend::ServiceCommandState service_command_state(AppState& state);
context_capture::DictationContextState dictation_context_state(AppState& state);
insertion::InsertionDeps insertion_deps(AppState& state);
// The context prefetch's view, reading the desktop through `desktop`; it holds the handle, so the state
// outlives the detached tasks that use it.
std::shared_ptr<const context_capture::ContextPrefetchEnv> context_prefetch_env(
    const AppHandle& app, const context_capture::DesktopAccess& desktop);
// The hook set-up stores: the state is resolved when a recording starts (none yet: logged, nothing
// runs) and the prefetch spawned on it; returns at once.
SpawnContextPrefetch context_prefetch_hook(std::function<AppHandle()> resolve,
                                           context_capture::DesktopAccess desktop);
// The hook set-up stores for the cloud push of a new dictation: its content and metadata built from what
// the workflow hands over, the row marked with the outcome, `history_updated` through `events`.
std::function<void(const backend::BackendClient&, const SyncPushRequest&)> cloud_push_hook(
    std::shared_ptr<window_events::WindowEvents> events);

// The settings store as this run has it (an error when it cannot be opened; readers then give defaults).
settings::OpenStore open_settings(const AppState& state);
// A store key at the moment of use; none when the store is not open or the key is missing.
std::optional<json::Json> read_store_value(const AppState& state, const std::string& key);

// Emits to every window; failures are ignored, as every caller of the application-wide emit does.
void emit_to_all_windows(AppState& state, std::string_view event, const json::OrderedJson& payload);

}  // namespace vellorand::state
