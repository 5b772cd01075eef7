#include "history/history_db.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "base/env.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::history {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS AudioRecordings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL UNIQUE,
  timestamp_start TIMESTAMP NOT NULL,
  duration_seconds REAL NOT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS Transcriptions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  audio_recording_id INTEGER,
  profile_id INTEGER,
  duration_seconds REAL,
  transcribed_text TEXT,
  report_markdown TEXT,
  report_plain_text TEXT,
  report_html TEXT,
  artifact_type TEXT,
  report_type TEXT,
  primary_stt_text TEXT,
  secondary_stt_text TEXT,
  stt_model_used TEXT NOT NULL,
  timestamp TIMESTAMP NOT NULL,
  transcription_latency_seconds REAL,
  windows_username TEXT,
  stt_prompt TEXT,
  post_treatment_prompt TEXT,
  post_treatment_result TEXT,
  expected_transcription TEXT,
  sync_id TEXT,
  sync_status TEXT,
  sync_expires_at TEXT,
  sync_source_device_id TEXT,
  sync_has_audio INTEGER,
  transcription_status TEXT NOT NULL DEFAULT 'completed',
  transcription_error TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (audio_recording_id) REFERENCES AudioRecordings(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS PostProcessingEvents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER,
  original_text TEXT,
  revised_text TEXT,
  llm_model_used TEXT,
  timestamp TIMESTAMP NOT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
)sql";

struct Migration {
  const char* column;
  const char* statement;
};

// Applied in this order to files written by older versions; each is decided by the columns present.
constexpr Migration kTranscriptionMigrations[] = {
    {"windows_username", "ALTER TABLE Transcriptions ADD COLUMN windows_username TEXT"},
    {"stt_prompt", "ALTER TABLE Transcriptions ADD COLUMN stt_prompt TEXT"},
    {"post_treatment_prompt", "ALTER TABLE Transcriptions ADD COLUMN post_treatment_prompt TEXT"},
    {"post_treatment_result", "ALTER TABLE Transcriptions ADD COLUMN post_treatment_result TEXT"},
    {"expected_transcription", "ALTER TABLE Transcriptions ADD COLUMN expected_transcription TEXT"},
    {"sync_id", "ALTER TABLE Transcriptions ADD COLUMN sync_id TEXT"},
    {"sync_status", "ALTER TABLE Transcriptions ADD COLUMN sync_status TEXT"},
    {"sync_expires_at", "ALTER TABLE Transcriptions ADD COLUMN sync_expires_at TEXT"},
    {"sync_source_device_id", "ALTER TABLE Transcriptions ADD COLUMN sync_source_device_id TEXT"},
    {"sync_has_audio", "ALTER TABLE Transcriptions ADD COLUMN sync_has_audio INTEGER"},
    {"transcription_status",
     "ALTER TABLE Transcriptions ADD COLUMN transcription_status TEXT NOT NULL DEFAULT 'completed'"},
    {"transcription_error", "ALTER TABLE Transcriptions ADD COLUMN transcription_error TEXT"},
    {"primary_stt_text", "ALTER TABLE Transcriptions ADD COLUMN primary_stt_text TEXT"},
    {"secondary_stt_text", "ALTER TABLE Transcriptions ADD COLUMN secondary_stt_text TEXT"},
    {"profile_id", "ALTER TABLE Transcriptions ADD COLUMN profile_id INTEGER"},
    {"transcription_latency_seconds",
     "ALTER TABLE Transcriptions ADD COLUMN transcription_latency_seconds REAL"},
    {"duration_seconds", "ALTER TABLE Transcriptions ADD COLUMN duration_seconds REAL"},
    {"report_markdown", "ALTER TABLE Transcriptions ADD COLUMN report_markdown TEXT"},
    {"report_plain_text", "ALTER TABLE Transcriptions ADD COLUMN report_plain_text TEXT"},
    {"report_html", "ALTER TABLE Transcriptions ADD COLUMN report_html TEXT"},
    {"artifact_type", "ALTER TABLE Transcriptions ADD COLUMN artifact_type TEXT"},
    {"report_type", "ALTER TABLE Transcriptions ADD COLUMN report_type TEXT"},
};

// Only right after the duration column was added: older rows take their recording's length.
constexpr const char* kDurationBackfill =
    "UPDATE Transcriptions SET duration_seconds = (SELECT duration_seconds FROM AudioRecordings WHERE "
    "AudioRecordings.id = Transcriptions.audio_recording_id) WHERE duration_seconds IS NULL AND "
    "audio_recording_id IS NOT NULL";

constexpr const char* kSyncIdIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_transcriptions_sync_id ON Transcriptions(sync_id)";
// The list pages by date and retention deletes by date; the orphan clean-up and deletion look rows up
// by recording. Without these every such query scans the table (tens of ms at 100,000 rows).
constexpr const char* kListIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_timestamp ON Transcriptions(timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_audio_recording_id ON Transcriptions(audio_recording_id)",
};

// Trigrams of the three searched texts, kept by triggers beside the table: a text search asks it for
// the rows that can match before its LIKEs decide. detail=none keeps it small; positions are not needed
// when LIKE checks every candidate.
constexpr const char* kCreateTextIndex = R"sql(
CREATE VIRTUAL TABLE TranscriptionsText USING fts5(transcribed_text, report_plain_text, report_markdown,
  content='Transcriptions', content_rowid='id', tokenize='trigram', detail='none');
CREATE TRIGGER TranscriptionsText_insert AFTER INSERT ON Transcriptions BEGIN
  INSERT INTO TranscriptionsText(rowid, transcribed_text, report_plain_text, report_markdown)
  VALUES (new.id, new.transcribed_text, new.report_plain_text, new.report_markdown);
END;
CREATE TRIGGER TranscriptionsText_delete AFTER DELETE ON Transcriptions BEGIN
  INSERT INTO TranscriptionsText(TranscriptionsText, rowid, transcribed_text, report_plain_text, report_markdown)
  VALUES ('delete', old.id, old.transcribed_text, old.report_plain_text, old.report_markdown);
END;
CREATE TRIGGER TranscriptionsText_update AFTER UPDATE OF id, transcribed_text, report_plain_text, report_markdown
ON Transcriptions BEGIN
  INSERT INTO TranscriptionsText(TranscriptionsText, rowid, transcribed_text, report_plain_text, report_markdown)
  VALUES ('delete', old.id, old.transcribed_text, old.report_plain_text, old.report_markdown);
  INSERT INTO TranscriptionsText(rowid, transcribed_text, report_plain_text, report_markdown)
  VALUES (new.id, new.transcribed_text, new.report_plain_text, new.report_markdown);
END;
INSERT INTO TranscriptionsText(TranscriptionsText) VALUES ('rebuild');
)sql";

// The audio rows that may have lost their last dictation, kept by triggers so that a retention pass
// looks at those alone instead of every recording: a recording written without a dictation, one whose
// dictation was deleted or pointed elsewhere. A recording a dictation takes up leaves the list. Built
// once per file with the orphans already in it (a file of an older version, or copied in).
constexpr const char* kCreateAudioChecks = R"sql(
CREATE TABLE AudioRecordingsToCheck (id INTEGER PRIMARY KEY);
CREATE TRIGGER AudioRecordingsToCheck_recording_insert AFTER INSERT ON AudioRecordings BEGIN
  INSERT INTO AudioRecordingsToCheck(id) SELECT new.id
  WHERE NOT EXISTS (SELECT 1 FROM AudioRecordingsToCheck WHERE id = new.id);
END;
CREATE TRIGGER AudioRecordingsToCheck_recording_update AFTER UPDATE OF id ON AudioRecordings BEGIN
  INSERT INTO AudioRecordingsToCheck(id) SELECT new.id
  WHERE NOT EXISTS (SELECT 1 FROM AudioRecordingsToCheck WHERE id = new.id);
END;
CREATE TRIGGER AudioRecordingsToCheck_insert AFTER INSERT ON Transcriptions
WHEN new.audio_recording_id IS NOT NULL BEGIN
  DELETE FROM AudioRecordingsToCheck WHERE id = new.audio_recording_id;
END;
CREATE TRIGGER AudioRecordingsToCheck_delete AFTER DELETE ON Transcriptions
WHEN old.audio_recording_id IS NOT NULL BEGIN
  INSERT INTO AudioRecordingsToCheck(id) SELECT old.audio_recording_id
  WHERE NOT EXISTS (SELECT 1 FROM AudioRecordingsToCheck WHERE id = old.audio_recording_id);
END;
CREATE TRIGGER AudioRecordingsToCheck_update AFTER UPDATE OF audio_recording_id ON Transcriptions BEGIN
  INSERT INTO AudioRecordingsToCheck(id) SELECT old.audio_recording_id
  WHERE old.audio_recording_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM AudioRecordingsToCheck WHERE id = old.audio_recording_id);
  DELETE FROM AudioRecordingsToCheck WHERE id = new.audio_recording_id;
END;
INSERT INTO AudioRecordingsToCheck(id) SELECT id FROM AudioRecordings
WHERE NOT EXISTS (SELECT 1 FROM Transcriptions WHERE audio_recording_id = AudioRecordings.id);
)sql";

// The memory map of the long-lived read connection: the file's pages are read in place, not copied
// into the connection's cache on each call.
constexpr const char* kReadMap = "PRAGMA mmap_size = 268435456";

Result<bool> has_table(sqlite::Connection& db, const char* name) {
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt.ok()) return Err{stmt.error()};
  stmt->bind(1, std::string(name));
  auto row = stmt->step();
  if (!row.ok()) return Err{row.error()};
  return *row;
}

// Runs `batch`, which creates `table` and what keeps it, once per file.
Result<void> build_once(sqlite::Connection& db, const char* table, const char* batch) {
  auto present = has_table(db, table);
  if (!present.ok() || *present) return present.ok() ? Result<void>{} : Err{present.error()};
  sqlite::Transaction transaction(db);
  if (auto begun = transaction.begin(); !begun.ok()) return begun;
  present = has_table(db, table);  // another connection may have built it meanwhile
  if (!present.ok()) return Err{present.error()};
  if (*present) return transaction.commit();
  if (auto made = db.exec_batch(batch); !made.ok()) return made;
  return transaction.commit();
}

// Built once per file, the existing rows included. Where it cannot be built (SQLite without FTS5, a
// read-only or busy file) the searches read every row, as before it existed; a later open tries again.
void ensure_text_index(sqlite::Connection& db) {
  if (auto built = build_once(db, kTextIndexTable, kCreateTextIndex); !built.ok()) {
    static std::once_flag reported;
    std::call_once(reported, [&] {
      log::get("app_lib::history")
          ->warn("History text index not built; searches read every row: {}", built.error());
    });
  }
}

struct ReadConnection {
  std::string path;
  std::optional<sqlite::Connection> db;
  bool text_index = false;
};

// Copies the legacy file so that a half-written copy never sits at the history path, and never
// replaces a file that appeared there meanwhile (another operation may already be using it).
Result<void> copy_legacy_file(const fs::path& legacy, const fs::path& target) {
  if (auto made = ensure_parent_dir(target); !made.ok()) return made;
  fs::path temp = target;
  temp += ".legacy-" + ids::new_uuid_v4() + ".tmp";
  std::error_code ec;
  fs::copy_file(legacy, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Err{ec.message()};
  }
  // A hard link is made only when nothing exists at the target. Without hard links (some file
  // systems) a rename follows the check just made.
  std::error_code link_ec;
  fs::create_hard_link(temp, target, link_ec);
  if (link_ec && !fs::exists(fs::symlink_status(target, ec))) {
    fs::rename(temp, target, link_ec);
    if (link_ec) {
      fs::remove(temp, ec);
      return Err{link_ec.message()};
    }
    return {};
  }
  fs::remove(temp, ec);
  return {};
}

}  // namespace

bool history_disabled() {
  return env::env_switch("VELLORAND_HISTORY_DISABLE");
}

std::string format_history_timestamp(std::chrono::system_clock::time_point time) {
  return format_history_timestamp(std::chrono::floor<std::chrono::seconds>(time));
}

std::string format_history_timestamp(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<fs::path> legacy_history_db_path() {
  if (env::env_nonblank("VELLORAND_HISTORY_LEGACY_DB_PATH")) {
    return utf8::to_path(*env::env_var("VELLORAND_HISTORY_LEGACY_DB_PATH"));
  }
  if (auto local = env::env_var("LOCALAPPDATA")) {
    return utf8::to_path(*local) / "Programs" / "Vellorand" / "vellorand_data.db";
  }
  return std::nullopt;
}

Result<void> ensure_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err{ec.message()};
  return {};
}

Result<std::set<std::string>> table_columns(sqlite::Connection& db, const std::string& table) {
  auto stmt = db.prepare("PRAGMA table_info(" + table + ")");
  if (!stmt.ok()) return Err{stmt.error()};
  std::set<std::string> columns;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return Err{row.error()};
    if (!*row) break;
    columns.insert(stmt->column_bytes(1));
  }
  return columns;
}

Result<sqlite::Connection> open_history_db() {
  return open_history_db(runtime_paths::history_db_path());
}

void init_history_db() {
  if (history_disabled()) return;
  if (auto db = open_history_db(); !db.ok())
    log::get("app_lib")->warn("History DB init failed: {}", db.error());
}

Result<sqlite::Connection> open_history_db(const fs::path& db_path) {
  // An absolute path never begins with "file:", so SQLite can never read it as a URI.
  std::error_code ec;
  const fs::path path = fs::absolute(db_path, ec);
  if (ec) return Err{ec.message()};
  const std::string path_text = utf8::from_path(path);
  if (!platform::is_valid_utf8(path_text) || path_text.find('\0') != std::string::npos) {
    return Err{"history database path is not valid Unicode text: " + path_text};
  }

  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (auto legacy = legacy_history_db_path(); legacy && fs::is_regular_file(*legacy, ec)) {
      if (auto copied = copy_legacy_file(*legacy, path); !copied.ok()) return Err{copied.error()};
    }
  }
  if (auto made = ensure_parent_dir(path); !made.ok()) return Err{made.error()};

  auto db = sqlite::Connection::open(
      path_text, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db.ok()) return Err{db.error()};
  if (auto busy = db->set_busy_timeout(5000); !busy.ok()) return Err{busy.error()};

  if (auto created = db->exec_batch(kCreateTables); !created.ok()) return Err{created.error()};

  auto columns = table_columns(*db, "Transcriptions");
  if (!columns.ok()) return Err{columns.error()};
  for (const auto& migration : kTranscriptionMigrations) {
    if (columns->count(migration.column) != 0) continue;
    if (auto done = db->execute(migration.statement); !done.ok()) return Err{done.error()};
    if (std::string_view(migration.column) == "duration_seconds") {
      if (auto filled = db->execute(kDurationBackfill); !filled.ok()) return Err{filled.error()};
    }
  }

  auto event_columns = table_columns(*db, "PostProcessingEvents");
  if (!event_columns.ok()) return Err{event_columns.error()};
  if (event_columns->count("profile_id") == 0) {
    if (auto done = db->execute("ALTER TABLE PostProcessingEvents ADD COLUMN profile_id INTEGER");
        !done.ok()) {
      return Err{done.error()};
    }
  }

  if (auto indexed = db->execute(kSyncIdIndex); !indexed.ok()) return Err{indexed.error()};
  for (const char* index : kListIndexes) {
    if (auto indexed = db->execute(index); !indexed.ok()) return Err{indexed.error()};
  }
  // Without it (a read-only or busy file) a retention pass checks every recording; a later open tries again.
  if (auto built = build_once(*db, kAudioChecksTable, kCreateAudioChecks); !built.ok()) {
    log::get("app_lib::history")->warn("History recordings list not built: {}", built.error());
  }
  ensure_text_index(*db);
  return std::move(db).value();
}

Result<void> read_history(const HistoryReader& read) {
  static std::mutex mutex;
  static auto* cached = new ReadConnection();  // kept for the process's life
  std::error_code ec;
  const fs::path path = fs::absolute(runtime_paths::history_db_path(), ec);
  if (ec) return Err{ec.message()};

  std::lock_guard lock(mutex);
  if (cached->db && cached->path == utf8::from_path(path)) {
    // A file deleted or replaced since (a purge of the profile, a restored copy) is opened afresh.
    int moved = 0;
    if (sqlite3_file_control(cached->db->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved != 0) {
      cached->db.reset();
    }
  } else {
    cached->db.reset();
  }
  if (!cached->db) {
    auto db = open_history_db(path);
    if (!db.ok()) return Err{db.error()};
    (void)db->exec_batch(kReadMap);
    auto indexed = has_table(*db, kTextIndexTable);
    cached->text_index = indexed.ok() && *indexed;
    cached->db.emplace(std::move(db).value());
    cached->path = utf8::from_path(path);
  }
  auto done = read(*cached->db, cached->text_index);
  if (!done.ok()) cached->db.reset();  // the next call starts from a fresh open
  return done;
}

}  // namespace vellorand::history
