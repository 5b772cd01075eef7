/*
 * Builds a complete application state around a simulated desktop, a local HTTP service and a clock
 * that moves only when told to, so that tests can run whole dictations. SetUp fills the
 * environment and the settings store first, then starts insertion, and creates the application
 * last from those parts. The helpers start and finish recordings on it, while the work they wait
 * for proceeds as drive_until moves the clock. Results are read back from the history database,
 * the recordings folder and the service's request log. TearDown must release the application
 * before the insertion threads can be joined.
 */
#include "dictation/workflow_fixture.h"

#include <cmath>
#include <cstring>

#include "base/ids.h"
#include "context_capture/context_snapshot.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "history/history_db.h"
#include "insertion/clipboard_backend.h"
#include "insertion/text_typer.h"
#include "settings/store_adapters.h"
#include "support/patience.h"

namespace vellorand::workflow_testing {

using namespace std::chrono_literals;

// Returns a 16-bit mono WAV holding a 440 Hz tone. At a rate of 16000, 3.0 seconds give 48000
// frames, 96000 data bytes and a RIFF size of 96036. Numbers are copied as they lie in memory, so
// the header is right only on a little-endian machine.
std::string make_wav(double seconds, double amplitude, std::uint32_t rate) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string out;
  auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  out += "RIFF";
  // The RIFF size leaves out its own 8 leading bytes: 4 for WAVE, 24 for the format chunk and 8
  // for the data header make 36.
  put32(36 + frames * 2);
  out += "WAVEfmt ";
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  out += "data";
  put32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double sample = amplitude * std::sin(2.0 * M_PI * 440.0 * i / rate);
    // The amplitude must stay within 1 to fit 16 bits; 0.3 peaks near 9830. The signed cast comes
    // first because converting a negative double straight to unsigned is undefined.
    put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32767.0)));
  }
  return out;
}

// The clock is never destroyed, so a thread still running at process exit can use it. Its time
// carries on from one test to the next, so tests should measure differences.
FakeClock& shared_clock() {
  static FakeClock* clock = new FakeClock();
  return *clock;
}

// A derived fixture sets its hooks before calling this, since they are handed to the application
// here. It changes environment variables afterwards, or the values below would replace them.
void WorkflowFixture::SetUp() {
  env.set("VELLORAND_DEV_AUDIO_WAV", dir.write("speech.wav", make_wav(3.0, 0.3)).string());
  env.set("VELLORAND_DEV_AUDIO_DEVICE_NAME", "Test WAV " + ids::new_uuid_v4());
  env.set("VELLORAND_HISTORY_DISABLE", std::nullopt);
  env.set("VELLORAND_HISTORY_DB_PATH", (dir / "history.db").string());
  env.set("VELLORAND_RECORDINGS_DIR", (dir / "audio_records").string());
  env.set("VELLORAND_MIN_HISTORY_SECONDS", std::nullopt);
  env.set("VELLORAND_TELEMETRY", std::nullopt);
  env.set("VELLORAND_SAVE_AUDIO", std::nullopt);
  env.set("VELLORAND_TEXT_ACTION_ECHO", std::nullopt);
  env.set("VELLORAND_TEXT_ACTION_CLIPBOARD_FALLBACK", std::nullopt);
  fake_service::install_dev_routes(service);

  desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  auto loaded = settings::SettingsStore::load(dir / "vellorand-store.json", system_clock(), 100ms);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  store = loaded.value();
  store->set("advanced_paste_delay_ms", 0);
  store->set("advanced_insert_delay_ms", 0);
  store->set("voice_profile_id", 1);
  store->set("dual_profile_id", 2);
  store->set("text_action_profile_id", 3);

  insertion::InsertionPlatform platform;
  platform.windows = desktop;
  platform.messages = desktop;
  platform.keyboard = desktop;
  platform.clock = &clock;
  platform.start_thread = [this](std::function<void()> body) {
    std::lock_guard lock(threads_mutex_);
    // Counted before the thread exists, so TearDown cannot read zero while a body is about to run.
    ++*restores_running_;
    restore_threads_.emplace_back([body = std::move(body), running = restores_running_] {
      body();
      --*running;
    });
    return true;
  };
  // This pointer shares ownership of the desktop while pointing at its clipboard, so the desktop
  // outlives the backend.
  auto clipboard = std::make_shared<insertion::SystemClipboardBackend>(
      std::shared_ptr<platform::Clipboard>(desktop, &desktop->clipboard()), clock);
  auto runtime = insertion::start_insertion(platform, clipboard, std::make_shared<insertion::MockTextTyper>(),
                                            mock_hardware);
  executor_ = std::move(runtime.executor);

  auto open = [store = store]() -> settings::OpenStore { return store; };
  // A snapshot hook set by the test is kept, whereas the two switches below replace whatever hook
  // was there.
  if (!hooks.capture_context_snapshot) {
    hooks.capture_context_snapshot = context_capture::snapshot_hook(
        context_capture::DesktopAccess{desktop, desktop, desktop, desktop, desktop}, clock);
  }
  if (cloud_push) hooks.push_history_to_cloud = state::cloud_push_hook(events);
  if (context_prefetch) {
    hooks.spawn_context_prefetch = state::context_prefetch_hook(
        [this] { return app; }, context_capture::DesktopAccess{desktop, desktop, desktop, desktop, desktop});
  }
  state::AppStateInit init{.session_id = ids::new_uuid_v4(),
                           .app_version = "1.0.0-test",
                           .mock_hardware = mock_hardware,
                           .mock_backend = mock_backend,
                           .backend = backend::BackendClient::create(service.base_url(), "test-key"),
                           .insertion = std::move(runtime.state),
                           .audio = {},
                           .events = events,
                           .open_store = open,
                           .recordings_dir = dir / "audio_records",
                           .windows = desktop,
                           .keyboard = desktop,
                           .speechmike = std::make_shared<speechmike::SpeechMikeState>(
                               speechmike::speechmike_config_from_env(), led, clock),
                           .speechmike_mock = nullptr,
                           .speechmike_stop = nullptr,
                           .app_exit = exit,
                           .telemetry = nullptr,
                           .hooks = hooks,
                           .clock = &clock,
                           .hotkeys = {},
                           .tasks = tasks};
  init.audio.events = events;
  init.audio.settings = std::make_shared<settings::AudioSettingsFromStore>(open);
  init.audio.clock = &clock;
  init.audio.mock_hardware = mock_hardware;
  init.audio.dev_mode = true;
  app = std::make_shared<state::AppState>(std::move(init));

  platform::sim::WindowSpec spec;
  spec.class_name = "Notepad";
  spec.title = "Untitled";
  spec.image_path = "C:\\Windows\\System32\\notepad.exe";
  app_window.window = desktop->create_window(spec);
  app_window.edit = desktop->add_control(app_window.window, platform::sim::ControlSpec{});
  desktop->focus_window(app_window.window);
}

// The jump of 700 s exceeds the longest recording limit the tests set, 600 s.
void WorkflowFixture::TearDown() {
  // Watchdogs and dispatch tasks still holding the application wake up and let go of it.
  clock.advance(std::chrono::seconds(700));
  for (const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
       app && app.use_count() > 1 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(500us);
  // One owner left means the reset below really destroys the application.
  EXPECT_EQ(app.use_count(), 1);
  app.reset();  // closes the job channel: the executor ends
  // Joined from another thread, because the executor may be waiting on the clock that this thread
  // has to move.
  auto joined = std::async(std::launch::async, [this] { executor_.join(); });
  drive_until([&] { return joined.wait_for(0s) == std::future_status::ready && *restores_running_ == 0; });
  joined.get();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // Taken out under the lock and joined without it, so no join blocks a thread that needs the
    // lock.
    threads.swap(restore_threads_);
  }
  for (auto& t : threads) t.join();
}

// Each step moves the clock 1 ms and then yields at least 50 µs of real time to the workers, so a
// 30 s timer takes 30000 steps. The condition is tested before the first step and again at the
// end, so it must bear repeated calls.
void WorkflowFixture::drive_until(const std::function<bool()>& done) {
  // A bound in real time: encoding a long recording under a loaded machine takes real seconds.
  const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    clock.advance(1ms);
    std::this_thread::sleep_for(50us);
  }
  ASSERT_TRUE(done()) << "the work did not end while the clock was driven";
}

// Moves the clock in one jump and does not wait for the threads it wakes; follow it with
// drive_until when their work matters.
void WorkflowFixture::record_for(std::chrono::milliseconds duration) {
  clock.advance(duration);
}

Result<void> WorkflowFixture::start_voice(std::uint64_t profile_id) {
  return drive([&] { return dictation::begin_voice_transcription(profile_id, app); });
}

// Success does not mean text was inserted: a skipped recording and a failure reported by the
// service also return a value.
Result<json::Json> WorkflowFixture::finish_voice() {
  return drive([&] { return dictation::finish_voice_transcription(app, std::nullopt); });
}

void WorkflowFixture::set_store(const std::string& key, json::Json value) {
  store->set(key, std::move(value));
}

// Rows come oldest first, so back() is the latest dictation. A database that cannot be opened
// gives an empty list, just like one without rows.
std::vector<History> WorkflowFixture::history_rows() {
  std::vector<History> rows;
  auto db = history::open_history_db(dir / "history.db");
  if (!db.ok()) return rows;
  auto stmt = db.value().prepare(
      "SELECT transcribed_text, transcription_status, transcription_error, audio_recording_id, profile_id, "
      "sync_status FROM Transcriptions ORDER BY id");
  EXPECT_TRUE(stmt.ok());
  if (!stmt.ok()) return rows;
  while (true) {
    auto step = stmt.value().step();
    if (!step.ok() || !step.value()) break;
    History row;
    row.text = stmt.value().column_bytes(0);
    row.status = stmt.value().column_bytes(1);
    row.error = stmt.value().column_bytes(2);
    row.has_audio = !stmt.value().is_null(3);
    if (!stmt.value().is_null(4)) row.profile_id = stmt.value().column_int(4);
    row.sync_status = stmt.value().column_bytes(5);
    rows.push_back(row);
  }
  return rows;
}

std::size_t WorkflowFixture::recordings_on_disk() {
  std::error_code ec;
  std::size_t count = 0;
  // With the error code, a missing folder yields no entries instead of throwing, and the count is
  // 0.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "audio_records", ec)) {
    if (entry.path().filename().string().starts_with("recording-")) ++count;
  }
  return count;
}

std::size_t WorkflowFixture::uploads() {
  std::size_t count = 0;
  for (const auto& request : service.requests()) {
    // The exact path keeps requests such as /transcriptions/context/begin out of the count.
    if (request.method == "POST" && request.path == "/transcriptions") ++count;
  }
  return count;
}

}  // namespace vellorand::workflow_testing
