// The program's own latency around one voice dictation, with the dev service answering at once (its
// context session "ready" at once) and the paste and insert delays set to 0:
//   - stop trigger to the text landing in the simulated window, after a 10 s and a 60 s recording (the
//     encoder runs while recording, so this should not grow with the length). The figure is the
//     program's own share: the time the dev service spent on its requests (from each head to its reply,
//     the upload's body arriving in between) is taken away; the "total_ms" and "service_ms" counters
//     show both parts, and the "*_ms" phase counters where the stop's own time went;
//   - the first stop after start apart, of a voice dictation and of a recording begun by the dual start;
//   - start trigger to the first captured sample.
// The settings are the defaults: the history on, each recording's audio kept on disk.
// The recording itself runs on a hand-moved clock (the development WAV source plays as the clock moves);
// the measured phases run on real time, with a helper thread moving the hand clock 1 ms every 20 us so
// that any clock wait inside them passes quickly. Figures are manual times in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/ids.h"
#include "base/log.h"
#include "dictation/dual_workflow.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "fake_service/dev_service.h"
#include "fake_service/fake_service.h"
#include "history/history_db.h"
#include "insertion/clipboard_backend.h"
#include "insertion/text_typer.h"
#include "platform/sim/desktop.h"
#include "settings/store_adapters.h"
#include "state/app_state.h"

namespace {

using namespace vellorand;
using namespace std::chrono_literals;

std::string make_wav(double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * 16000);
  std::string out = "RIFF";
  auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  put32(36 + frames * 2);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  out += "data";
  put32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    put16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(9000 * std::sin(2.0 * M_PI * 440.0 * i / 16000))));
  }
  return out;
}

class NullEvents final : public window_events::WindowEvents {
 public:
  Result<void> emit_to_all_windows(std::string_view, const json::OrderedJson&) override { return {}; }
  Result<void> emit_to_window(std::string_view, std::string_view, const json::OrderedJson&) override {
    return {};
  }
};

// A fresh folder under the temporary folder, removed at the end.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellorand-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    std::ofstream(path / name, std::ios::binary) << content;
    return path / name;
  }
};

// The run's scratch folder: the Bench is kept for the whole run and never destroyed, so the folder is a
// static of its own, removed when the program exits.
ScratchDir& scratch_dir() {
  static ScratchDir dir;
  return dir;
}

struct Bench {
  FakeClock* clock = new FakeClock();  // never freed: watchdog threads may still sleep on it
  ScratchDir& dir = scratch_dir();
  fake_service::FakeService service;
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>(*clock);
  std::shared_ptr<settings::SettingsStore> store;
  TaskRuntime tasks{TaskRuntime::default_sizes()};
  state::AppHandle app;
  std::thread executor;
  platform::WindowHandle edit = 0;
  // When each step of the last stop began, for the phase counters.
  std::mutex steps_mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> steps;

  Bench() {
    ::setenv("VELLORAND_DEV_AUDIO_WAV", dir.write("speech.wav", make_wav(70.0)).string().c_str(), 1);
    // The default settings: the history on, keeping each recording's audio.
    ::unsetenv("VELLORAND_HISTORY_DISABLE");
    ::setenv("VELLORAND_HISTORY_DB_PATH", (dir / "history.db").c_str(), 1);
    ::setenv("VELLORAND_RECORDINGS_DIR", (dir / "audio_records").c_str(), 1);
    // What the program's start does before any dictation: the recordings folder and the history
    // database, created and migrated.
    std::filesystem::create_directories(dir / "audio_records");
    history::init_history_db();
    fake_service::install_dev_routes(service);
    store = settings::SettingsStore::load(dir / "store.json", system_clock(), 100ms).value();
    // Saved at once: an automatic save would land on the first stop, which no real start does.
    if (!store->commit({{"advanced_paste_delay_ms", 0}, {"advanced_insert_delay_ms", 0}}).ok()) std::abort();
    insertion::InsertionPlatform platform;
    platform.windows = desktop;
    platform.messages = desktop;
    platform.keyboard = desktop;
    platform.clock = clock;
    auto clipboard = std::make_shared<insertion::SystemClipboardBackend>(
        std::shared_ptr<platform::Clipboard>(desktop, &desktop->clipboard()), *clock);
    auto runtime =
        insertion::start_insertion(platform, clipboard, std::make_shared<insertion::MockTextTyper>(), false);
    executor = std::move(runtime.executor);
    auto open = [s = store]() -> settings::OpenStore { return s; };
    state::AppStateInit init{.session_id = ids::new_uuid_v4(),
                             .app_version = "bench",
                             .mock_hardware = false,
                             .mock_backend = false,
                             .backend = backend::BackendClient::create(service.base_url(), "bench"),
                             .insertion = std::move(runtime.state),
                             .audio = {},
                             .events = std::make_shared<NullEvents>(),
                             .open_store = open,
                             .recordings_dir = std::nullopt,
                             .windows = desktop,
                             .keyboard = desktop,
                             .speechmike = nullptr,
                             .speechmike_mock = nullptr,
                             .speechmike_stop = nullptr,
                             .app_exit = nullptr,
                             .telemetry = nullptr,
                             .hooks = {},
                             .clock = clock,
                             .hotkeys = {},
                             .tasks = tasks};
    init.hooks.finish_step = [this](std::string_view step) { mark(step); };
    init.audio.events = init.events;
    init.audio.settings = std::make_shared<settings::AudioSettingsFromStore>(open);
    init.audio.clock = clock;
    init.audio.dev_mode = true;
    app = std::make_shared<state::AppState>(std::move(init));
    platform::sim::WindowSpec spec;
    spec.class_name = "Notepad";
    spec.image_path = "C:\\Windows\\System32\\notepad.exe";
    const auto window = desktop->create_window(spec);
    edit = desktop->add_control(window, platform::sim::ControlSpec{});
    desktop->focus_window(window);
  }

  ~Bench() {
    clock->advance(std::chrono::seconds(700));
    for (int i = 0; i < 2000 && app.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
    app.reset();
    std::atomic<bool> joined{false};
    std::thread driver([&] {
      while (!joined) {
        clock->advance(10ms);
        std::this_thread::sleep_for(100us);
      }
    });
    executor.join();
    joined = true;
    driver.join();
  }

  void mark(std::string_view step) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(steps_mutex);
    steps.emplace_back(step, now);
  }

  // Milliseconds from the first mark `from` to the first mark `to`; 0 when either is missing.
  double span_ms(std::string_view from, std::string_view to) {
    std::lock_guard lock(steps_mutex);
    const auto at = [&](std::string_view name) {
      return std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.first == name; });
    };
    const auto a = at(from), b = at(to);
    if (a == steps.end() || b == steps.end()) return 0;
    return std::chrono::duration<double, std::milli>(b->second - a->second).count();
  }
  // Milliseconds from `from`'s mark to the next one.
  double phase_ms(std::string_view from) {
    std::lock_guard lock(steps_mutex);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      if (steps[i].first == from)
        return std::chrono::duration<double, std::milli>(steps[i + 1].second - steps[i].second).count();
    }
    return 0;
  }

  // Runs `work` while a helper moves the hand clock; the real time it took.
  template <class F>
  double timed(F&& work) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
      while (!done) {
        clock->advance(1ms);
        std::this_thread::sleep_for(20us);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    done = true;
    driver.join();
    return std::chrono::duration<double, std::milli>(end - start).count();
  }

  // Samples the capture has taken so far and samples still waiting for the encoder.
  std::pair<std::uint64_t, std::size_t> capture_progress() {
    auto slot = app->audio.audio_capture.lock();
    if (!slot.value()->has_value()) return {0, 0};
    return {(*slot.value())->samples_seen->load(), (*slot.value())->buffer->size()};
  }

  // Moves the clock through the recording in 100 ms steps, each time letting the development source
  // deliver its samples and the encoder catch up, as they do while a person speaks.
  void record(std::chrono::seconds length) {
    // The development source reads the clock when it starts and delivers its first chunk at once:
    // moving the clock before that would leave it behind the recording for good.
    for (int i = 0; i < 200000 && capture_progress().first == 0; ++i) std::this_thread::sleep_for(50us);
    for (auto t = 100ms; t <= length; t += 100ms) {
      clock->advance(100ms);
      const auto expected = static_cast<std::uint64_t>(t.count()) * 16;
      for (int i = 0; i < 4000; ++i) {
        const auto [seen, pending] = capture_progress();
        if (seen >= expected && pending <= 3200) break;
        std::this_thread::sleep_for(50us);
      }
    }
    // A microphone's encoder keeps pace: at the stop it has taken every sample.
    for (int i = 0; i < 4000 && capture_progress().second > 0; ++i) std::this_thread::sleep_for(50us);
  }
};

Bench& bench() {
  static Bench* b = new Bench();  // kept for the whole run
  return *b;
}

// The voice dictation, whose text lands in the window, or the dual start's recording, whose stop ends
// with the service's reply and the history row.
enum class StartKind { voice, dual };

// One dictation of `seconds`: the stop's own share of the time to the landed text (or the reply), in ms.
// The stop goes on after that (the history row, which waits for the recording's flush to disk, and the
// settled state): "total_ms" counts the stop to the landed text, "settled_ms" the whole stop.
double stop_to_text(benchmark::State& st, Bench& b, std::chrono::seconds seconds,
                    StartKind kind = StartKind::voice) {
  // A recording lasts at least a second of real time, though the hand-moved clock plays it faster: a
  // person's recording gives what its start set going, and a young process, seconds before the stop.
  // Without it the first stop of a fresh process came within 0.3 s of the process's start and took
  // 1.5x as long, whatever ran before it.
  const auto real_end = std::chrono::steady_clock::now() + 1s;
  const bool started = kind == StartKind::voice ? dictation::begin_voice_transcription(1, b.app).ok()
                                                : dictation::begin_recording_workflow(b.app).ok();
  if (!started) st.SkipWithError("start failed");
  b.record(seconds);
  std::this_thread::sleep_until(real_end);
  // Under heavy machine load the source may lag; the counter shows how much of the recording was real.
  st.counters["captured_s"] = static_cast<double>(b.capture_progress().first) / 16000.0;
  b.desktop->set_text(b.edit, "");
  const auto service_before = b.service.busy_time();
  {
    std::lock_guard lock(b.steps_mutex);
    b.steps.clear();
  }
  const double settled_ms = b.timed([&] {
    b.mark("stop");
    if (kind == StartKind::voice) {
      auto reply = dictation::finish_voice_transcription(b.app, std::nullopt);
      if (!reply.ok()) st.SkipWithError(reply.error().c_str());
    } else {
      auto reply = dictation::finish_recording_workflow(std::nullopt, b.app, std::nullopt);
      if (!reply.ok()) st.SkipWithError(reply.error().c_str());
      if (reply.ok() && !reply.value().backend_response) st.SkipWithError("no reply");
    }
    b.mark("end");
  });
  if (kind == StartKind::voice && b.desktop->text_of(b.edit).empty()) st.SkipWithError("no text landed");
  // The history step comes once the text has landed (or the reply is read).
  const double ms = b.span_ms("stop", "history");
  if (ms <= 0) st.SkipWithError("the stop reached no history step");
  const double service_ms =
      std::chrono::duration<double, std::milli>(b.service.busy_time() - service_before).count();
  st.counters["total_ms"] = ms;
  st.counters["settled_ms"] = settled_ms;
  st.counters["service_ms"] = service_ms;
  // Where the stop's own time went: the capture's end and the saved recording, the context's freeze,
  // the upload (the service's time taken away), the reply, the insertion, the history row.
  st.counters["capture_end_ms"] = b.phase_ms("stop");
  st.counters["freeze_ms"] = b.phase_ms("freeze_context");
  st.counters["upload_ms"] = b.phase_ms("upload") - service_ms;
  st.counters["reply_ms"] = b.phase_ms("read_reply");
  st.counters["insertion_ms"] = b.phase_ms("insertion");
  st.counters["history_ms"] = b.phase_ms("history");
  return ms - service_ms;
}

// The first dictation after start, with its one-time set-up; run it alone in a fresh process
// (--benchmark_filter=BM_FirstStopToTextLanded), once per process.
void BM_FirstStopToTextLanded(benchmark::State& st) {
  vellorand::log::get("app_lib::commands")->set_level(spdlog::level::warn);
  Bench& b = bench();
  for (auto _ : st) st.SetIterationTime(stop_to_text(st, b, std::chrono::seconds(st.range(0))) / 1000.0);
}
BENCHMARK(BM_FirstStopToTextLanded)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The first recording after start begun by the dual start, alone in a fresh process as above.
void BM_FirstDualStopToReply(benchmark::State& st) {
  vellorand::log::get("app_lib::commands")->set_level(spdlog::level::warn);
  Bench& b = bench();
  for (auto _ : st) {
    st.SetIterationTime(stop_to_text(st, b, std::chrono::seconds(st.range(0)), StartKind::dual) / 1000.0);
  }
}
BENCHMARK(BM_FirstDualStopToReply)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Later dictations: one per repetition, so that the report's median is a median of single stops.
void BM_StopToTextLanded(benchmark::State& st) {
  vellorand::log::get("app_lib::commands")->set_level(spdlog::level::warn);
  Bench& b = bench();
  static bool warmed = false;
  if (!warmed) {  // the first stop is BM_FirstStopToTextLanded's figure, never part of this one
    warmed = true;
    (void)stop_to_text(st, b, std::chrono::seconds(1));
  }
  for (auto _ : st) st.SetIterationTime(stop_to_text(st, b, std::chrono::seconds(st.range(0))) / 1000.0);
}
BENCHMARK(BM_StopToTextLanded)
    ->Arg(10)
    ->Arg(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_StartToFirstSample(benchmark::State& st) {
  vellorand::log::get("app_lib::commands")->set_level(spdlog::level::warn);
  Bench& b = bench();
  for (auto _ : st) {
    const double ms = b.timed([&] {
      if (!dictation::begin_voice_transcription(1, b.app).ok()) st.SkipWithError("start failed");
      for (int i = 0; i < 100000; ++i) {
        auto slot = b.app->audio.audio_capture.lock();
        if (slot.value()->has_value() && (*slot.value())->samples_seen->load() > 0) break;
      }
    });
    st.SetIterationTime(ms / 1000.0);
    st.PauseTiming();
    b.clock->advance(1s);
    (void)b.timed([&] { (void)dictation::finish_voice_transcription(b.app, std::nullopt); });
    st.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
