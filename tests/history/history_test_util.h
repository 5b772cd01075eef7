// Shared set-up of the history tests: a private folder with the database and recordings folder, an
// environment without history switches or legacy paths, and raw SQLite access for checking.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/time_util.h"
#include "history/history_db.h"
#include "history/history_write.h"
#include "settings/setting_groups.h"
#include "support/memory_temp_dir.h"
#include "support/recording_events.h"
#include "support/scoped_env.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace vellorand::history::test {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(vellorand::testing::source_dir()) / "fixtures" / "history" / name;
}

// Runs `sql` on its own connection and gives every row as texts ("NULL" for NULL).
inline std::vector<std::vector<std::string>> raw_query(const std::filesystem::path& db_path,
                                                       const std::string& sql) {
  // Without SQLITE_OPEN_CREATE a missing database makes the open fail, so a query throws instead
  // of leaving a new empty file that a later existence check would find.
  auto db = sqlite::Connection::open(db_path.string(), SQLITE_OPEN_READWRITE);
  if (!db.ok()) throw std::runtime_error(db.error());
  auto stmt = db->prepare(sql);
  if (!stmt.ok()) throw std::runtime_error(stmt.error());
  std::vector<std::vector<std::string>> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) throw std::runtime_error(row.error());
    // A step answers in two layers: a failed Result has thrown above, while a good Result holding
    // false marks the end of the rows.
    if (!*row) break;
    std::vector<std::string> values;
    for (int col = 0; col < stmt->column_count(); ++col) {
      // Numbers arrive as SQLite's own text, so a REAL 3.5 reads "3.5" and an INTEGER 1 reads "1".
      // A stored text "NULL" would look the same as SQL NULL.
      values.push_back(stmt->is_null(col) ? "NULL" : stmt->column_bytes(col));
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

// Runs a batch of statements and throws on failure, so broken set-up ends the test instead of
// letting it go on with half its rows. Unlike raw_query it may create the file.
inline void raw_exec(const std::filesystem::path& db_path, const std::string& sql) {
  auto db = sqlite::Connection::open(db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db.ok()) throw std::runtime_error(db.error());
  if (auto done = db->exec_batch(sql); !done.ok()) throw std::runtime_error(done.error());
}

// Gives the first column of the first row. No rows and an empty stored text both give "", while
// SQL NULL gives "NULL".
inline std::string scalar(const std::filesystem::path& db_path, const std::string& sql) {
  auto rows = raw_query(db_path, sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

// Sets TZ for one test (tzset() so the C library reads it) and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The text is copied at once because setenv may invalidate the pointer getenv returned. old_
    // stays empty when TZ was unset, which lets the destructor unset it again rather than leave it
    // set to "".
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the zone a second time when it is destroyed, perhaps over a later
  // setting.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    // Trace level lets lines of every severity through. The sink keeps a reference to out_, not a
    // copy, which is why text() sees lines as they come.
    log::configure(spdlog::level::trace, {std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)});
  }
  // The destructor body runs before out_ is destroyed, so the log moves to another sink while the
  // stream still exists. It gets this fixed stderr set-up, not whatever was configured before the
  // capture.
  ~LogCapture() { log::configure(spdlog::level::warn, {std::make_shared<spdlog::sinks::stderr_sink_mt>()}); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// For retention_days, nullopt means no limit, whereas 0 removes everything earlier than now.
inline settings::HistorySettings history_settings(bool enabled, std::optional<std::uint32_t> retention_days) {
  settings::HistorySettings s;
  s.enabled = enabled;
  s.retention_days = retention_days;
  return s;
}

// Paths reach the code under test through the environment, not through arguments, so the
// constructor sets them before a derived SetUp inserts its first row. The database file itself is
// not made here; a test that never writes can check that it does not exist.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    paths_.db_path = dir_ / "data" / "history.db";
    paths_.recordings_dir = dir_ / "data" / "audio_records";
    env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt)
        .set("VELLORAND_HISTORY_LEGACY_DB_PATH", std::nullopt)
        .set("LOCALAPPDATA", std::nullopt)
        .set("VELLORAND_HISTORY_DB_PATH", paths_.db_path.string())
        .set("VELLORAND_RECORDINGS_DIR", paths_.recordings_dir.string());
  }

  // A file in the recordings folder with some bytes in it.
  std::filesystem::path recording(const std::string& name) const {
    // The relative folder must stay equal to paths_.recordings_dir, since retention deletes files
    // only inside that folder.
    return dir_.write("data/audio_records/" + name, "OggS-bytes");
  }

  NewHistoryRecord dictation(std::optional<std::filesystem::path> audio, const std::string& timestamp_text,
                             double duration = 2.0) const {
    NewHistoryRecord r;
    r.audio_path = std::move(audio);
    r.duration_seconds = duration;
    // The text must be a valid date: an empty optional is dereferenced without a check.
    r.timestamp = *parse(timestamp_text);
    // The cast drops the fraction: a duration of 3.5 moves the start back 3 seconds, and the
    // default 2.0 turns 08:00:00 into a start of 07:59:58.
    r.recording_started_at = r.timestamp - std::chrono::seconds(static_cast<int>(duration));
    r.transcribed_text = "text of " + timestamp_text;
    return r;
  }

  // A failure is recorded but the test goes on with -1, which differs from the 0 that disabled
  // history returns and from the positive id of a real row.
  std::int64_t insert(const NewHistoryRecord& record) const {
    auto id = insert_history_record(record);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? *id : -1;
  }

  std::string count(const std::string& table) const {
    return scalar(paths_.db_path, "SELECT COUNT(*) FROM " + table);
  }

  static std::optional<std::chrono::system_clock::time_point> parse(const std::string& text);

  // The payloads of `history_updated` sent to every window, in order; any other event shows as its
  // window and name.
  std::vector<json::Json> history_updates() const {
    std::vector<json::Json> out;
    for (const auto& sent : window_events_.emitted()) {
      // Other events are kept as plain strings instead of being skipped, so an unexpected one
      // makes a comparison with the expected list fail.
      out.push_back(sent.window == "*" && sent.event == "history_updated"
                        ? json::Json(sent.payload)
                        : json::Json(sent.window + " " + sent.event));
    }
    return out;
  }

  // Declared first because the paths and the environment are built from it; being destroyed last,
  // the folder also outlives env_.
  testing::TempDir dir_;
  struct {
    std::filesystem::path db_path;         // VELLORAND_HISTORY_DB_PATH
    std::filesystem::path recordings_dir;  // VELLORAND_RECORDINGS_DIR
  } paths_;
  testing::ScopedEnv env_;
  testing::RecordingEvents window_events_;
};

inline std::optional<std::chrono::system_clock::time_point> HistoryTest::parse(const std::string& text) {
  return time_util::parse_utc_datetime(text);
}

}  // namespace vellorand::history::test
