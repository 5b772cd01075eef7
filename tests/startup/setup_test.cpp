// The set-up step over a headless shell and the simulated desktop: what it registers, what it leaves
// alone (the user's clipboard), and what it refuses.
#include "startup/setup.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
}

#include "audio/audio_commands.h"
#include "audio/duration_probe.h"
#include "audio/level_forwarder.h"
#include "audio/portaudio_host.h"
#include "backend/backend_client.h"
#include "base/channel.h"
#include "base/time_util.h"
#include "commands/register_commands.h"
#include "dictation/recording_state.h"
#include "fake_service/fake_service.h"
#include "platform/linux/folders.h"
#include "platform/linux/host_computer_name.h"
#include "platform/sim/desktop.h"
#include "shell/headless_shell.h"
#include "speechmike/fake_hid.h"
#include "support/call.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/scoped_env.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace vellorand::startup {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Records what set-up asks of the trigger sources, in order; rejects the combination "bad".
class RecordingTriggerSources final : public TriggerSources {
 public:
  void prepare_speechmike(const SpeechMikeConfig& config, bool mock) override {
    note("prepare vid=" + std::to_string(config.vendor_id) + " pid=" + std::to_string(config.product_id) +
         " buttons=" + std::to_string(config.buttons.size()) + (mock ? " mock" : ""));
  }
  std::shared_ptr<speechmike::SpeechMikeState> speechmike_state() override { return nullptr; }
  std::shared_ptr<speechmike::MockSpeechMikeDevice> speechmike_mock() override { return nullptr; }
  Result<void> start_hotkey_listener(std::shared_ptr<window_events::WindowEvents> events) override {
    note("hotkey listener");
    hotkey_events = std::move(events);
    if (hotkey_error) return Err{*hotkey_error};
    return {};
  }
  void set_speechmike_actions(std::map<std::string, std::string> actions) override {
    note("speechmike actions");
    speechmike_actions = std::move(actions);
  }
  void set_speechmike_callback(ActionCallback callback) override {
    note("speechmike callback");
    speechmike_callback = std::move(callback);
  }
  void set_speechmike_status_callback(StatusCallback callback) override {
    note("speechmike status callback");
    status_callback = std::move(callback);
  }
  Result<std::thread> start_speechmike_listener(std::shared_ptr<std::atomic<bool>> stop,
                                                std::chrono::milliseconds poll) override {
    note("speechmike listener every " + std::to_string(poll.count()) + " ms");
    if (listener_error) return Err{*listener_error};
    listener_stop = stop;
    return std::thread([stop] {
      while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  Result<void> register_hotkey(const std::string& combination, const std::string& action) override {
    note("hotkey " + combination + " -> " + action);
    if (combination == "bad") return Err{"unsupported key: bad"};
    return {};
  }
  void set_hotkey_callback(ActionCallback callback) override {
    note("hotkey callback");
    hotkey_callback = std::move(callback);
  }
  void set_double_tap_actions(std::map<std::string, std::string> actions) override {
    note("double taps");
    double_taps = std::move(actions);
  }
  void release_callbacks() override {
    note("release callbacks");
    speechmike_callback = hotkey_callback = nullptr;
    status_callback = nullptr;
    hotkey_events.reset();
  }

  std::optional<std::string> hotkey_error;  // the hook thread cannot be started
  std::shared_ptr<window_events::WindowEvents> hotkey_events;
  std::vector<std::string> calls;
  std::map<std::string, std::string> speechmike_actions, double_taps;
  ActionCallback speechmike_callback, hotkey_callback;
  StatusCallback status_callback;
  std::shared_ptr<std::atomic<bool>> listener_stop;
  std::optional<std::string> listener_error;  // the SpeechMike listener cannot be started

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
};

class SetUpStep : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELLORAND_MOCK_HARDWARE", "1");
    env_.set("VELLORAND_MOCK_BACKEND", std::nullopt);
    env_.set("VELLORAND_SELF_TEST", std::nullopt);
    env_.set("VELLORAND_SPEECHMIKE_VID", std::nullopt);
    env_.set("VELLORAND_SPEECHMIKE_PID", std::nullopt);
    env_.set("VELLORAND_HOTKEY_VOICE", "ctrl+alt+v");
    env_.set("VELLORAND_HOTKEY_DUAL", std::nullopt);
    env_.set("VELLORAND_HOTKEY_TEXT_ACTION", std::nullopt);
    env_.set("VELLORAND_API_KEY", std::nullopt);
    env_.set("VELLORAND_DEFAULT_CLIENT_KEY", std::nullopt);
    env_.set("VELLORAND_BACKEND_URL", "http://127.0.0.1:9");
    env_.set("VELLORAND_HISTORY_DB_PATH", (dir_ / "data/history.db").string());
    env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);

    auto& paths = context_.inputs.paths;
    paths.using_custom_paths = true;
    paths.config_dir = (dir_ / "config").string();
    paths.data_dir = (dir_ / "data").string();
    paths.log_dir = (dir_ / "logs").string();
    paths.store_path = (dir_ / "config/vellorand-store.json").string();
    paths.history_db_path = (dir_ / "data/history.db").string();
    paths.recordings_dir = (dir_ / "data/audio_records").string();
    paths.api_key_target = "VellorandDesktopApiKey::setup-test";
    context_.inputs.args = {"vellorand"};
    context_.stores = std::make_shared<settings::StorePlugin>();
    context_.platform = platform::desktop_facilities(desktop_);
    context_.platform.credentials = platform::make_memory_credential_store();
    context_.platform.computer_name = std::make_shared<platform::linux_host::HostComputerName>();
    context_.platform.folders = std::make_shared<platform::linux_host::XdgFolders>();
    context_.tasks = &tasks_;
  }

  // Runs the shell's loop with set-up on a thread of its own (the loop's main thread).
  Result<int> start() {
    shell::HeadlessShellOptions o;
    o.serve_ipc = false;
    o.config_dir = dir_ / "config";
    shell_ = std::make_unique<shell::HeadlessShell>(o);
    set_up_ = false;
    loop_ = std::async(std::launch::async, [this] {
      return shell_->run([this](shell::Shell& s) {
        auto done = setup_app(s, context_);
        set_up_ = done.ok();
        return done;
      });
    });
    shell_->wait_until_ready();
    // A failed set-up ends run() at once: its result is the error.
    if (!set_up_) return loop_.get();
    return 0;
  }
  void stop() {
    if (!loop_.valid()) return;
    shell_->exit(0);
    EXPECT_EQ(loop_.get().value(), 0);
  }
  void TearDown() override {
    stop();
    tasks_.shutdown();  // the self-test and commands still running end while the shell is here
  }

  TaskRuntime tasks_{TaskRuntime::default_sizes()};
  ScopedEnv env_;
  TempDir dir_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_ = std::make_shared<platform::sim::SimDesktop>();
  SetupContext context_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::future<Result<int>> loop_;
  std::atomic<bool> set_up_{false};
};

TEST_F(SetUpStep, RegistersTheStateBuildsTheTrayAndLeavesTheUserClipboardAlone) {
  desktop_->user_copy_text("the user's text");
  dir_.write("config/vellorand-store.json",
             R"({"badge_position_x": 40, "badge_position_y": 20, "start_minimized_to_tray": true})");
  ASSERT_TRUE(start().ok());

  auto app = shell_->state<state::AppState>("test");
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_TRUE(app.value()->mock_hardware);
  EXPECT_EQ(app.value()->app_version, shell_->config().version);
  EXPECT_EQ(**app.value()->hotkeys.lock(),
            (std::map<std::string, std::string>{{"ctrl+alt+v", "trigger_voice_transcription"}}));
  EXPECT_TRUE(shell_->tray().has_value());
  EXPECT_EQ(desktop_->clipboard_text(), "the user's text");
  EXPECT_EQ(shell_->window("badge")->position, (shell::PhysicalPosition{40, 20}));
  EXPECT_FALSE(shell_->window("main")->visible);
  EXPECT_TRUE(fs::exists(dir_ / "data/history.db"));
  const auto store = json::parse_strict(TempDir::read(dir_ / "config/vellorand-store.json"));
  EXPECT_EQ(store["backend_url"], "http://127.0.0.1:9");
  EXPECT_TRUE(store["device_id"].is_string());

  // A second set-up (a second registration) keeps the first state.
  std::promise<Result<void>> again;
  shell_->post([&] { again.set_value(setup_app(*shell_, context_)); });
  ASSERT_TRUE(again.get_future().get().ok());
  EXPECT_EQ(shell_->state<state::AppState>("test").value(), app.value());
}

TEST_F(SetUpStep, ABadgePlaceOffEveryMonitorLeavesTheBadgeWhereTheShellPutIt) {
  // As after a second monitor was unplugged; the headless shell's one monitor is 1920x1040 at 0,0.
  dir_.write("config/vellorand-store.json", R"({"badge_position_x": 5000, "badge_position_y": -3000})");
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(shell_->window("badge")->position, (shell::PhysicalPosition{0, 0}));
}

TEST_F(SetUpStep, EventPayloadsReachThePagesInTheirMembersOrder) {
  ASSERT_TRUE(start().ok());
  auto app = shell_->state<state::AppState>("test").value();
  auto page = shell_->hub().subscribe("main");

  // The level forwarder as a recording runs it, over the emitter set-up built.
  auto [levels, received] = make_channel<audio::AudioLevelSample>(kUnbounded);
  ASSERT_TRUE(levels.send({0.25f, 0.5f, 1700000000000}));
  { auto dropped = std::move(levels); }  // the capture stream ends: the forwarder returns
  audio::run_level_forwarder(std::move(received), app->audio.env.events);
  ASSERT_TRUE(dictation::update_recording_state(*app, state::RecordingState::recording).ok());
  dictation::emit_recording_error(*app, "insertion", "paste failed", std::string("wf-1"), true, false);

  std::map<std::string, std::string> first_payload;
  while (auto message = page->next(std::chrono::milliseconds(0)))
    first_payload.emplace(message->event, json::to_text(message->payload));
  EXPECT_EQ(first_payload["recording_audio_level"],
            R"({"rms":0.25,"peak":0.5,"timestamp_ms":1700000000000})");
  EXPECT_EQ(first_payload["recording_state"].rfind(R"({"state":"recording","timestamp_ms":)", 0), 0u)
      << first_payload["recording_state"];
  // A map built at run time keeps its keys sorted.
  const auto error = json::OrderedJson::parse(first_payload["recording_error"]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : error.items()) keys.push_back(key);
  EXPECT_FALSE(keys.empty());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << first_payload["recording_error"];
}

// PortAudio costs start-up time: with mock hardware neither set-up nor a recording starts it; the first
// device listing does, once for the host's life.
TEST_F(SetUpStep, PortAudioWaitsForTheFirstDeviceListing) {
  const int before = audio::portaudio_initialisations();
  ASSERT_TRUE(start().ok());
  auto app = shell_->state<state::AppState>("test").value();
  EXPECT_EQ(audio::portaudio_initialisations(), before) << "set-up";
  ASSERT_TRUE(audio::start_audio_capture(app->audio, 16000, 1).ok());
  ASSERT_TRUE(audio::stop_audio_capture(app->audio).ok());
  EXPECT_EQ(audio::portaudio_initialisations(), before) << "a mock recording";

  ASSERT_TRUE(audio::list_audio_input_devices(app->audio).ok());
  EXPECT_EQ(audio::portaudio_initialisations(), before + 1);
  ASSERT_TRUE(audio::list_audio_input_devices(app->audio).ok());
  EXPECT_EQ(audio::portaudio_initialisations(), before + 1) << "the host keeps its library";
}

// Only the probe of an audio file picked for transcription maps libavformat and its codec libraries.
TEST_F(SetUpStep, AudioFileLibrariesWaitForTheFirstProbe) {
  const char* name = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
  const auto loaded = [name] {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  };
  ASSERT_TRUE(start().ok());
  EXPECT_FALSE(loaded()) << "set-up";
  const auto fixtures = std::filesystem::path(vellorand::testing::source_dir()) / "fixtures" / "audio";
  // Ogg states its length in its own pages, read without the library.
  auto seconds = audio::probe_audio_duration(fixtures / "tone.ogg");
  ASSERT_TRUE(seconds.ok()) << seconds.error();
  EXPECT_NEAR(seconds.value(), 1.0, 0.001);
  EXPECT_FALSE(loaded()) << "an Ogg file";
  seconds = audio::probe_audio_duration(fixtures / "tone.m4a");
  ASSERT_TRUE(seconds.ok()) << seconds.error();
  EXPECT_NEAR(seconds.value(), 1.0, 0.07);
  EXPECT_TRUE(loaded());
}

TEST_F(SetUpStep, AStoreThatCannotBeLoadedEndsSetUpWithoutAState) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const std::string& text :
       {std::string("{\"history_enabled\": tr"), R"({"history_enabled":)" + deep + "}",
        std::string(R"({"history_retention_days":1e999})")}) {
    SCOPED_TRACE(text.substr(0, 40));
    dir_.write("config/vellorand-store.json", text);
    auto ran = start();
    ASSERT_FALSE(ran.ok());
    EXPECT_NE(ran.error().find("vellorand-store.json"), std::string::npos) << ran.error();
    EXPECT_FALSE(shell_->state<state::AppState>("test").ok());
    EXPECT_EQ(TempDir::read(dir_ / "config/vellorand-store.json"), text);
  }
}

TEST_F(SetUpStep, ATriggerBeforeTheStateIsRegisteredIsDropped) {
  shell::HeadlessShellOptions o;
  o.serve_ipc = false;
  shell::HeadlessShell shell(o);
  std::vector<std::string> dispatched;
  auto trigger = make_trigger_callback(
      shell, dictation::make_action_debounce_map(),
      [&](const state::AppHandle&, std::string action) { dispatched.push_back(action); });
  trigger("trigger_voice_transcription");
  EXPECT_TRUE(dispatched.empty());

  ASSERT_TRUE(start().ok());
  auto registered = make_trigger_callback(
      *shell_, dictation::make_action_debounce_map(),
      [&](const state::AppHandle&, std::string action) { dispatched.push_back(action); });
  registered("trigger_voice_transcription");
  EXPECT_EQ(dispatched, (std::vector<std::string>{"trigger_voice_transcription"}));
}

TEST_F(SetUpStep, TriggerSourcesAreSetUpInOrderFromTheStoredMaps) {
  env_.set("VELLORAND_SPEECHMIKE_VID", " 0X0a1b ");
  env_.set("VELLORAND_SPEECHMIKE_PID", "not hex");
  env_.set("VELLORAND_HOTKEY_VOICE", std::nullopt);
  dir_.write("config/vellorand-store.json", R"({"speechmike_profile_map": {"F1": 12, "REC": 3},
      "double_tap_profile_map": {"ctrl": 7},
      "hotkeys": {"bad": "trigger_voice_transcription", "ctrl+alt+d": "dual_transcription_reconcile"}})");
  auto triggers = std::make_shared<RecordingTriggerSources>();
  context_.triggers = triggers;
  context_.inputs.dev.global_shortcuts = true;
  std::mutex dispatched_mutex;
  std::vector<std::string> dispatched;
  context_.spawn_dispatch = [&](const state::AppHandle&, std::string action) {
    std::lock_guard lock(dispatched_mutex);
    dispatched.push_back(action);
  };
  ASSERT_TRUE(start().ok());

  EXPECT_EQ(triggers->calls, (std::vector<std::string>{
                                 "prepare vid=2587 pid=3100 buttons=15 mock",
                                 "hotkey listener",
                                 "speechmike actions",
                                 "speechmike callback",
                                 "speechmike status callback",
                                 "speechmike listener every 100 ms",
                                 "hotkey bad -> trigger_voice_transcription",
                                 "hotkey ctrl+alt+d -> dual_transcription_reconcile",
                                 "hotkey callback",
                                 "double taps",
                             }));
  EXPECT_EQ(triggers->speechmike_actions,
            (std::map<std::string, std::string>{{"F1", "profile:12"}, {"REC", "profile:3"}}));
  EXPECT_EQ(triggers->double_taps, (std::map<std::string, std::string>{{"ctrl", "profile:7"}}));

  // Both sources share one callback with one debounce map: the same action from the other source
  // right after is dropped.
  triggers->speechmike_callback("profile:12");
  triggers->hotkey_callback("profile:12");
  triggers->hotkey_callback("profile:7");
  {
    std::lock_guard lock(dispatched_mutex);
    EXPECT_EQ(dispatched, (std::vector<std::string>{"profile:12", "profile:7"}));
  }

  // The state records the listener and shares its stop flag; the state's end lets the thread run on.
  auto app = shell_->state<state::AppState>("test").value();
  EXPECT_EQ(app->speechmike_stop, triggers->listener_stop);
  EXPECT_TRUE(app->speechmike_thread.lock().value()->has_value());
  stop();
  shell_.reset();
  app.reset();
  EXPECT_FALSE(triggers->listener_stop->load());
  triggers->listener_stop->store(true);
}

TEST_F(SetUpStep, NoHotkeyListenerWithoutGlobalShortcuts) {
  auto triggers = std::make_shared<RecordingTriggerSources>();
  context_.triggers = triggers;
  context_.inputs.dev.global_shortcuts = false;
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(std::count(triggers->calls.begin(), triggers->calls.end(), "hotkey listener"), 0);
  EXPECT_EQ(triggers->calls.front(), "prepare vid=2321 pid=3100 buttons=15 mock");
}

TEST_F(SetUpStep, AListenerThatCannotStartEndsSetUpWithoutAState) {
  auto triggers = std::make_shared<RecordingTriggerSources>();
  triggers->listener_error = "SpeechMike listener thread failed to start: Resource temporarily unavailable";
  context_.triggers = triggers;
  auto ran = start();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), *triggers->listener_error);
  EXPECT_FALSE(shell_->state<state::AppState>("test").ok());
}

TEST_F(SetUpStep, AHookThreadThatCannotStartEndsSetUp) {
  auto triggers = std::make_shared<RecordingTriggerSources>();
  triggers->hotkey_error = "Failed to start the hotkey listener: Resource temporarily unavailable";
  context_.triggers = triggers;
  context_.inputs.dev.global_shortcuts = true;
  auto ran = start();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), *triggers->hotkey_error);
  EXPECT_FALSE(shell_->state<state::AppState>("test").ok());
}

// The quit, before the shell goes: the listener is stopped and joined, the sources let go of their
// callbacks, and a thread that still holds the shell's emitter or trigger (a press in flight) reaches
// nothing.
TEST_F(SetUpStep, StoppingTheShellsCallersLeavesNothingThatReachesTheShell) {
  auto triggers = std::make_shared<RecordingTriggerSources>();
  context_.triggers = triggers;
  context_.inputs.dev.global_shortcuts = true;
  ASSERT_TRUE(start().ok());
  auto app = shell_->state<state::AppState>("test").value();
  const auto trigger = triggers->speechmike_callback;
  const auto hotkey_events = triggers->hotkey_events;
  ASSERT_TRUE(trigger && hotkey_events);
  auto main_events = shell_->hub().subscribe("main");

  stop_shell_callers(*context_.shell_gate, triggers.get(), app.get());
  EXPECT_TRUE(triggers->listener_stop->load());
  EXPECT_FALSE(app->speechmike_thread.lock().value()->has_value()) << "joined, not left running";
  EXPECT_EQ(triggers->calls.back(), "release callbacks");
  EXPECT_FALSE(triggers->speechmike_callback || triggers->hotkey_callback || triggers->status_callback);

  (void)hotkey_events->emit_to_all_windows("hotkey_triggered", json::OrderedJson("late"));
  (void)app->events->emit_to_all_windows("history_updated", json::OrderedJson::object());
  trigger("profile:1");
  EXPECT_FALSE(main_events->next(std::chrono::milliseconds(100)).has_value());
  shell_->hub().unsubscribe(main_events);
}

// The workflow's cloud push: content and metadata built from what the workflow hands over, the row
// left alone when there is none, `history_updated` to the windows through the shell.
TEST_F(SetUpStep, FillsTheCloudPushHook) {
  fake_service::FakeService service;
  service.route("POST", "/sync/push", fake_service::Reply::json({{"expires_at", "2026-03-08T00:00:00Z"}}));
  ASSERT_TRUE(start().ok());
  auto app = shell_->state<state::AppState>("test").value();
  ASSERT_TRUE(app->hooks.push_history_to_cloud);
  auto main_events = shell_->hub().subscribe("main");

  state::SyncPushRequest request;
  request.sync_id = "sid-7";
  request.text = "Bonjour";
  request.primary_stt_text = "  ";
  request.upload_filename = "recording-1.ogg";
  request.duration_secs = 1.5;
  request.profile_id = 12;
  request.stopped_at = *time_util::parse_rfc3339("2026-03-01T10:00:00Z");
  request.sync_settings.retention_days = 3;
  app->hooks.push_history_to_cloud(backend::BackendClient::create(service.base_url(), "k"), request);

  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.last_request().json(), (json::Json{{"content", {{"text", "Bonjour"}}},
                                                       {"has_audio_stored", false},
                                                       {"id", "sid-7"},
                                                       {"metadata",
                                                        {{"duration_seconds", 1.5},
                                                         {"filename", "recording-1.ogg"},
                                                         {"original_timestamp", "2026-03-01T10:00:00+00:00"},
                                                         {"profile_id", 12},
                                                         {"source", "desktop"}}},
                                                       {"retention_days", 3}}));
  const auto event = main_events->next(testing::kPatience);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->event, "history_updated");
  EXPECT_EQ(event->payload, (json::OrderedJson{{"source", "sync_push"}}));
  shell_->hub().unsubscribe(main_events);
}

// The SpeechMike as the program builds it: set-up with the real trigger sources over a fake HID layer,
// the listener on a fake clock, and the page's commands through the real dispatcher.
class SpeechMikeSetUp : public SetUpStep {
 protected:
  void SetUp() override {
    SetUpStep::SetUp();
    env_.set("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", std::nullopt)
        .set("VELLORAND_SPEECHMIKE_INTERFACE", std::nullopt)
        .set("VELLORAND_SPEECHMIKE_USAGE_PAGE", std::nullopt)
        .set("VELLORAND_HID_TRACE", std::nullopt);
    dir_.write("config/vellorand-store.json", R"({"speechmike_profile_map": {"REC": 1}})");
    context_.inputs.dev.global_shortcuts = false;  // the keyboard hook has its own suite
    context_.triggers =
        std::make_shared<DesktopTriggerSources>(std::make_shared<win_hotkeys::HotkeyState>(),
                                                context_.platform.keyboard_hook, hid_, nullptr, clock());
    context_.spawn_dispatch = [this](const state::AppHandle&, std::string action) {
      std::lock_guard lock(dispatched_mutex_);
      dispatched_.push_back(action);
    };
    polled_ = clock().slept();
  }
  void TearDown() override {
    // The listener waits on the shared clock: stop it, wake it from an idle wait or a poll, and wait for
    // its end.
    if (shell_) {
      if (auto app = shell_->state<state::AppState>("test"); app.ok()) {
        app.value()->speechmike_stop->store(true);
        speechmike::wake_speechmike_listener(*app.value()->speechmike);
        clock().advance(std::chrono::milliseconds(100));
        auto thread = app.value()->speechmike_thread.lock();
        if (thread.ok() && thread.value()->has_value() && (*thread.value())->joinable())
          (*thread.value())->join();
      }
    }
    SetUpStep::TearDown();
  }

  // Shared by the tests of this suite and never destroyed: a listener may still sleep on it.
  static FakeClock& clock() {
    static FakeClock shared;
    return shared;
  }
  // Lets the listener read every queued report and waits until it is idle: blocked on the clock with
  // nothing left to read. While reports remain it polls, so each poll's sleep is ended by moving the
  // clock one poll interval (its start is seen in the time slept, counted as the sleep begins). An empty
  // queue seen before the listener waiting on the clock means the wait is the one after its last read.
  void settle() {
    const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
    auto app = shell_->state<state::AppState>("test").value();
    const auto mock = app->speechmike_mock;
    auto queued = [&] { return mock && mock->speechmike_report_may_be_ready(); };
    while (queued() && std::chrono::steady_clock::now() < give_up) {
      if (clock().slept() > polled_) {
        polled_ = clock().slept();
        clock().advance(std::chrono::milliseconds(100));
      }
      std::this_thread::yield();
    }
    while (clock().waiters() != 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_FALSE(queued()) << "listener stalled with reports queued";
    ASSERT_EQ(clock().waiters(), 1) << "listener never went idle";
  }
  vellorand::testing::Answer invoke(const std::string& command, json::Json args = json::Json::object()) {
    return vellorand::testing::call(*shell_, command, args);
  }
  void attach_dispatcher() {
    dispatcher_ = std::make_unique<commands::Dispatcher>(*shell_, tasks_);
    ASSERT_TRUE(commands::register_commands(*dispatcher_,
                                            commands::CommandEnvironment{.stores = context_.stores,
                                                                         .platform = context_.platform,
                                                                         .paths = context_.inputs.paths})
                    .ok());
    shell_->set_invoke_handler([this](shell::Invocation& inv) { return dispatcher_->invoke(inv); });
  }
  std::vector<std::string> dispatched() {
    std::lock_guard lock(dispatched_mutex_);
    return dispatched_;
  }

  std::shared_ptr<speechmike::testing::FakeHid> hid_ = std::make_shared<speechmike::testing::FakeHid>();
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  std::mutex dispatched_mutex_;
  std::vector<std::string> dispatched_;
  Clock::Duration polled_{};  // time slept by the last poll settle() ended
};

TEST_F(SpeechMikeSetUp, MockPressesReachTheActionOnceAfterTheFirstPressSetsTheBaseline) {
  ASSERT_TRUE(start().ok());
  attach_dispatcher();
  auto app = shell_->state<state::AppState>("test").value();
  EXPECT_TRUE(app->speechmike_is_mock);
  ASSERT_NE(app->speechmike_mock, nullptr);
  EXPECT_EQ(hid_->enumerations(), 0) << "no HID device is opened with mock hardware";
  EXPECT_EQ(invoke("get_speechmike_status").value, true);

  settle();
  ASSERT_TRUE(invoke("mock_speechmike_press", {{"mask", 256}}).ok);
  settle();  // the press: the first report after the connection is the baseline; then its release
  EXPECT_TRUE(dispatched().empty());
  clock().advance(std::chrono::milliseconds(1000));

  ASSERT_TRUE(invoke("mock_speechmike_press", {{"mask", 256}}).ok);
  settle();  // the press fires "REC", the release nothing
  EXPECT_EQ(dispatched(), (std::vector<std::string>{"profile:1"}));

  // The connection callback set-up installed reaches the windows through the shell. Subscribed only
  // now: the listener thread's own "connected" at its start may come after set-up returns.
  auto badge = shell_->hub().subscribe("badge");
  auto main = shell_->hub().subscribe("main");
  {
    auto callback = app->speechmike->status_callback.lock();
    ASSERT_TRUE(callback.ok());
    (**callback)(false);
  }
  for (auto* window : {&badge, &main}) {
    std::vector<json::OrderedJson> statuses;
    while (auto message = (*window)->next(std::chrono::milliseconds(0))) {
      if (message->event == "speechmike_status") statuses.push_back(message->payload);
    }
    EXPECT_EQ(statuses, (std::vector<json::OrderedJson>{false, false})) << "to all windows, then by label";
  }

  ASSERT_TRUE(invoke("set_record_led", {{"enabled", true}}).ok);
  EXPECT_TRUE(app->speechmike_mock->led_on());
  ASSERT_TRUE(
      invoke("configure_speechmike_actions", {{"mapping", {{"F1", "trigger_voice_transcription"}}}}).ok);
  EXPECT_EQ(**app->speechmike->actions.lock(),
            (speechmike::SpeechMikeActionMap{{"F1", "trigger_voice_transcription"}}));
}

TEST_F(SpeechMikeSetUp, AButtonMappedFromThePageFiresItsProfile) {
  ASSERT_TRUE(start().ok());
  attach_dispatcher();
  auto app = shell_->state<state::AppState>("test").value();
  ASSERT_TRUE(invoke("set_speechmike_profile_map", {{"mapping", {{"REC", nullptr}, {"F2", 5}}}}).ok);
  EXPECT_EQ(**app->speechmike->actions.lock(), (speechmike::SpeechMikeActionMap{{"F2", "profile:5"}}));

  settle();
  ASSERT_TRUE(invoke("mock_speechmike_press", {{"mask", 0x0004}}).ok);
  settle();  // the baseline press and its release
  clock().advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(invoke("mock_speechmike_press", {{"mask", 0x0100}}).ok);
  settle();  // REC is no longer mapped: nothing
  EXPECT_TRUE(dispatched().empty());
  clock().advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(invoke("mock_speechmike_press", {{"mask", 0x0004}}).ok);
  settle();  // F2 fires its profile
  EXPECT_EQ(dispatched(), (std::vector<std::string>{"profile:5"}));
}

TEST_F(SpeechMikeSetUp, WithoutMockHardwareThePressIsRefusedAndNoDeviceIsConnected) {
  env_.set("VELLORAND_MOCK_HARDWARE", std::nullopt);
  LogCapture logs;
  ASSERT_TRUE(start().ok());
  attach_dispatcher();
  EXPECT_TRUE(
      logs.contains("[DEBUG][app_lib::speechmike] SpeechMike device not detected; waiting for device"));
  settle();
  EXPECT_EQ(hid_->enumerations(), 2) << "set-up's attempt, then the listener's at once";
  const auto refused = invoke("mock_speechmike_press", {{"mask", 256}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "device unavailable");
  EXPECT_EQ(invoke("get_speechmike_status").value, false);
  EXPECT_EQ(invoke("set_record_led", {{"enabled", true}}).value, nullptr) << "no device: success";
  EXPECT_EQ(shell_->state<state::AppState>("test").value()->speechmike_mock, nullptr);
}

}  // namespace
}  // namespace vellorand::startup
