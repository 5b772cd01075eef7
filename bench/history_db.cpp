// The history on a file of 100,000 dictations: one insert, a filtered page of 50 (date range and a
// text that matches or not), and a retention pass. As in the program, the insert and the retention pass
// open their own connection (the open's table creation check and column reads are part of them); the
// page is read on the program's long-lived read connection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/time_util.h"
#include "history/history_list.h"
#include "history/history_write.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace vellorand;
using namespace vellorand::history;

constexpr int kRows = 100000;
const sys_seconds kNow = sys_days(year(2024) / 6 / 1);

// One history file for the whole program run, on the ordinary temporary folder (a real disk).
struct BenchHistory {
  fs::path root;
  struct {
    fs::path db_path;
    fs::path recordings_dir;
  } paths;

  BenchHistory() {
    std::string pattern = (fs::temp_directory_path() / "vellorand-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    paths.db_path = root / "history.db";
    paths.recordings_dir = root / "audio_records";
    fs::create_directories(paths.recordings_dir);
    ::setenv("VELLORAND_HISTORY_DB_PATH", paths.db_path.c_str(), 1);
    ::setenv("VELLORAND_RECORDINGS_DIR", paths.recordings_dir.c_str(), 1);
    auto db = open_history_db();
    if (!db.ok()) throw std::runtime_error(db.error());
    // 100,000 dictations over the last 60 days, each with its recording; one in ten says "cardiology".
    const std::string fill =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows) +
        ") "
        "INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds) "
        "SELECT '" +
        paths.recordings_dir.string() +
        "/recording-' || i || '.ogg', "
        "datetime('2024-06-01 00:00:00', '-' || (i * 51) || ' seconds'), 5 + i % 40 FROM n;"
        "INSERT INTO Transcriptions (audio_recording_id, profile_id, duration_seconds, transcribed_text, "
        "report_plain_text, stt_model_used, timestamp, windows_username, sync_status, transcription_status) "
        "SELECT id, 3, duration_seconds, "
        "CASE WHEN id % 10 = 0 THEN 'Referral to cardiology for palpitations, echo requested. ' "
        "ELSE 'Patient reviewed today, blood pressure stable, continue current medication. ' END || id, "
        "CASE WHEN id % 3 = 0 THEN 'Plain report text number ' || id END, 'model-a', "
        "datetime(timestamp_start, '+5 seconds'), 'ana', 'local', 'completed' FROM AudioRecordings;"
        "COMMIT;";
    if (auto done = db->exec_batch(fill); !done.ok()) throw std::runtime_error(done.error());
  }
  ~BenchHistory() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchHistory& history() {
  static BenchHistory instance;
  return instance;
}

// The share of every operation spent opening: connection, table creation check, column reads, index.
void BM_OpenOnly(benchmark::State& state) {
  history();
  for (auto _ : state) {
    auto db = open_history_db();
    if (!db.ok()) state.SkipWithError(db.error().c_str());
  }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_InsertOneDictation(benchmark::State& state) {
  auto& h = history();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NewHistoryRecord r;
    const fs::path audio = h.paths.recordings_dir / ("bench-insert-" + std::to_string(++n) + ".ogg");
    std::ofstream(audio) << "OggS";
    r.audio_path = audio;
    r.recording_started_at = system_clock::time_point(kNow) - seconds(10);
    r.timestamp = system_clock::time_point(kNow) + seconds(n);
    r.duration_seconds = 9.5;
    r.transcribed_text = "Benchmark dictation " + std::to_string(n);
    r.windows_username = "ana";
    state.ResumeTiming();
    auto id = insert_history_record(r);
    if (!id.ok()) state.SkipWithError(id.error().c_str());
  }
}
BENCHMARK(BM_InsertOneDictation)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ListPage(benchmark::State& state, const char* word) {
  history();
  ::setenv("TZ", "Europe/Paris", 1);
  ::tzset();
  HistoryFilters filters;
  filters.start_date = "2024-05-01";
  filters.end_date = "2024-05-31";
  filters.text_contains = word;
  filters.limit = 50;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto records = list_history_records(filters);
    if (!records.ok()) state.SkipWithError(records.error().c_str());
    rows = records.ok() ? records->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_ListPage, matching_word, "cardiology")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(BM_ListPage, word_without_match, "nephrology")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The pass after a dictation: a handful of rows (and their files) have just passed the period.
void BM_RetentionPass(benchmark::State& state) {
  auto& h = history();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 5; ++k) {
      const fs::path audio = h.paths.recordings_dir / ("bench-old-" + std::to_string(++n) + ".ogg");
      std::ofstream(audio) << "OggS";
      NewHistoryRecord r;
      r.audio_path = audio;
      r.recording_started_at = system_clock::time_point(sys_days(year(2023) / 1 / 1));
      r.timestamp = r.recording_started_at;
      r.duration_seconds = 3;
      (void)insert_history_record(r);
    }
    state.ResumeTiming();
    auto pruned = prune_history(system_clock::time_point(sys_days(year(2024) / 1 / 1)));
    if (!pruned.ok()) state.SkipWithError(pruned.error().c_str());
  }
}
BENCHMARK(BM_RetentionPass)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
