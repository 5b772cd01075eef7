// A sync pull of a whole account's list, 100,000 cloud items (about 27 MB of JSON) from the fake service
// over loopback: into an empty history (every item a new row), and again into the history it made (every
// item an update of its row). The figure is the command's own time, the list's transfer included; the
// counter `service_s` is the fake service's share of it (sending the prepared reply).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "backend/backend_client.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "fake_service/fake_service.h"
#include "history/history_db.h"
#include "history/sync.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using namespace vellorand;

constexpr int kItems = 100000;

// Items shaped as the service lists them: texts of a few sentences, the metadata a dictation pushes.
std::string sync_list() {
  std::string body = "[";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) body += ',';
    body += R"({"id":"7f3c9e2a-0000-4000-8000-)" + std::string(12 - n.size(), '0') + n +
            R"(","created_at":"2026-02-01T10:00:00Z","expires_at":"2026-03-03T10:00:00Z",)"
            R"("source_device_id":"device-)" +
            std::to_string(i % 3) +
            R"(","has_audio_stored":false,"content":{"text":"Patient reviewed today, blood pressure )"
            R"(stable, continue current medication, review in six weeks. Item )" +
            n +
            R"(","primary_text":"patient reviewed today blood pressure stable continue current medication"},)"
            R"("metadata":{"original_timestamp":"2026-02-01T09:59:00Z","duration_seconds":12.5,)"
            R"("profile_id":3,"model_used":"model-a","source":"desktop"}})";
  }
  body += ']';
  return body;
}

struct BenchSync {
  fs::path root;
  fake_service::FakeService service;
  FakeClock clock{false};
  settings::StorePlugin stores{clock, std::chrono::milliseconds(100)};
  Guarded<backend::BackendClient> backend;

  BenchSync()
      : root(make_root()),
        backend(backend::BackendClient::create(service.base_url(), "k")
                    .with_device("dev", "windows", "Desk")
                    .with_session("sess", "1.2.3")
                    .with_timeouts(
                        {std::chrono::seconds(300), std::chrono::seconds(300), std::chrono::seconds(300)}),
                "backend lock poisoned") {
    ::setenv("VELLORAND_HISTORY_DB_PATH", (root / "history.db").c_str(), 1);
    ::setenv("VELLORAND_RECORDINGS_DIR", (root / "audio_records").c_str(), 1);
    ::unsetenv("VELLORAND_SYNC_USE_SINCE_DATE");
    service.route("GET", "/sync/list", fake_service::Reply::text(sync_list(), 200, "application/json"));
  }
  ~BenchSync() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static fs::path make_root() {
    std::string pattern = (fs::temp_directory_path() / "vellorand-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  history::SyncState state() {
    return {backend, [this] { return stores.open(root / "settings.json"); }, clock, nullptr};
  }

  void remove_history() {
    for (const char* name : {"history.db", "history.db-journal"}) fs::remove(root / name);
  }
};

BenchSync& bench_sync() {
  static BenchSync instance;
  return instance;
}

void BM_SyncPull(benchmark::State& state, bool into_existing_rows) {
  auto& s = bench_sync();
  double service_seconds = 0;
  // The longest time from one batch's commit to the next's: about what a batch holds the history's
  // write lock (a dictation's own write waits for one batch at most).
  std::chrono::steady_clock::duration longest_batch{};
  std::optional<std::chrono::steady_clock::time_point> last_commit;
  for (auto _ : state) {
    state.PauseTiming();
    s.remove_history();
    if (into_existing_rows) (void)history::sync_pull(s.state());
    const auto service_before = s.service.busy_time();
    last_commit.reset();
    history::detail::set_pull_batch_hook([&] {
      const auto now = std::chrono::steady_clock::now();
      if (last_commit) longest_batch = std::max(longest_batch, now - *last_commit);
      last_commit = now;
    });
    state.ResumeTiming();
    auto pulled = history::sync_pull(s.state());
    history::detail::set_pull_batch_hook(nullptr);
    if (!pulled.ok()) state.SkipWithError(pulled.error().c_str());
    if (pulled.ok() && pulled.value() != kItems) state.SkipWithError("not every item was applied");
    service_seconds += std::chrono::duration<double>(s.service.busy_time() - service_before).count();
  }
  state.counters["service_s"] = benchmark::Counter(service_seconds, benchmark::Counter::kAvgIterations);
  state.counters["batch_ms_max"] = std::chrono::duration<double, std::milli>(longest_batch).count();
}
BENCHMARK_CAPTURE(BM_SyncPull, into_empty_history, false)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(BM_SyncPull, over_its_own_rows, true)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace
