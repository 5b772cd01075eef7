/*
 * Stores each dictation as a Transcriptions row, with an AudioRecordings row when it has a usable
 * path, and deletes old rows along with the recordings nothing refers to. Insert and prune take
 * the same course: leave early when the history is disabled, open a database, take the
 * process-wide write lock, begin a transaction, change rows, commit. Pruning passes candidate ids
 * to the orphan check, which hands back file paths. Those files are removed only after the commit,
 * because a deleted file cannot be rolled back.
 */
#include "history/history_write.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <system_error>

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::history {

namespace fs = std::filesystem;
using sqlite::Param;

namespace {

std::mutex g_write_mutex;
// Atomic because history_write_waiters reads it without holding the write mutex.
std::atomic<int> g_write_waiters{0};
// Separate from the write mutex, so a hook can be set while an insert holds that one.
std::mutex g_hook_mutex;
std::function<void()> g_insert_pause_hook;

// Beyond this the cutoff would leave the clock's range; no text timestamp is that old anyway.
constexpr std::uint32_t kMaxRetentionDays = 100000;

// Rows of AudioRecordings that no dictation refers to (the audio_recording_id index answers it).
constexpr const char* kUnreferenced =
    "NOT EXISTS (SELECT 1 FROM Transcriptions WHERE audio_recording_id = AudioRecordings.id)";
// Ids per statement, well below SQLite's bound-parameter limit.
constexpr std::size_t kIdsPerStatement = 500;

// bind_all binds by position, so the column list, the numbers ?1 to ?23 and the params array in
// insert_history_record must change together. For example, timestamp is the 13th column, ?13, and
// the 13th array element.
constexpr const char* kInsertTranscription =
    "INSERT INTO Transcriptions (audio_recording_id, profile_id, duration_seconds, transcribed_text, "
    "report_markdown, report_plain_text, report_html, artifact_type, report_type, primary_stt_text, "
    "secondary_stt_text, stt_model_used, timestamp, transcription_latency_seconds, windows_username, "
    "expected_transcription, sync_id, sync_status, sync_expires_at, sync_source_device_id, sync_has_audio, "
    "transcription_status, transcription_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";

// Only an absent value becomes NULL; an empty string is stored as empty text.
Param text_or_null(const std::optional<std::string>& value) {
  return value ? Param(*value) : Param(std::monostate{});
}

// Copies the hook under its mutex and calls it after release, so a hook that blocks does not also
// block set_insert_pause_hook.
void run_insert_pause_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_insert_pause_hook;
  }
  if (hook) hook();
}

// The integers of the first column of `query`'s rows; other values are skipped.
Result<std::vector<std::int64_t>> integer_column(sqlite::Connection& db, const std::string& query,
                                                 const std::vector<Param>& params = {}) {
  auto stmt = db.prepare(query);
  if (!stmt.ok()) return Err{stmt.error()};
  stmt->bind_all(params);
  std::vector<std::int64_t> values;
  for (;;) {
    auto row = stmt->step();
    // An error drops the values gathered so far, so callers do not act on a partial id list.
    if (!row.ok()) return Err{row.error()};
    if (!*row) break;
    if (stmt->column_type(0) == SQLITE_INTEGER) values.push_back(stmt->column_int(0));
  }
  return values;
}

// The audio row of `path_text`: written or reused, its duration filled when it had none; its id,
// none when it cannot be read back, or SQLite's error text.
Result<std::optional<std::int64_t>> upsert_audio_row(sqlite::Connection& db, const std::string& path_text,
                                                     const NewHistoryRecord& record) {
  // OR IGNORE passes over a row that breaks a uniqueness rule without an error; the existing row
  // then keeps its timestamp_start and its duration, which is why the update follows.
  if (auto inserted = db.execute(
          "INSERT OR IGNORE INTO AudioRecordings (file_path, timestamp_start, duration_seconds) VALUES (?1, "
          "?2, ?3)",
          {path_text, format_history_timestamp(record.recording_started_at), record.duration_seconds});
      !inserted.ok()) {
    return Err{inserted.error()};
  }
  // Fills a gap but does not overwrite a known duration: stored 0 with a new 3.5 becomes 3.5,
  // stored 2.0 stays, and a new 0 changes nothing.
  if (auto updated = db.execute("UPDATE AudioRecordings SET duration_seconds = ?1 WHERE file_path = ?2 AND "
                                "(?1 IS NOT NULL AND ?1 > 0) "
                                "AND (duration_seconds IS NULL OR duration_seconds <= 0)",
                                {record.duration_seconds, path_text});
      !updated.ok()) {
    return Err{updated.error()};
  }
  // The id is looked up by path because an ignored insert leaves last_insert_rowid at an earlier
  // row.
  auto select = db.prepare("SELECT id FROM AudioRecordings WHERE file_path = ?1");
  if (!select.ok()) return Err{select.error()};
  select->bind(1, path_text);
  auto row = select->step();
  if (!row.ok() || !*row || select->column_type(0) != SQLITE_INTEGER) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(select->column_int(0));
}

}  // namespace

// The count goes up before the thread may block and down once it owns the mutex. The caller holds
// the lock for as long as the returned object lives. The mutex is not recursive, so a thread that
// holds it must not call this, insert_history_record or prune_history.
std::unique_lock<std::mutex> lock_history_writes() {
  ++g_write_waiters;
  std::unique_lock lock(g_write_mutex);
  --g_write_waiters;
  return lock;
}

namespace detail {
void set_insert_pause_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_insert_pause_hook = std::move(hook);
}
int history_write_waiters() {
  return g_write_waiters.load();
}
}  // namespace detail

Result<std::int64_t> insert_history_record(const NewHistoryRecord& record) {
  if (history_disabled()) return std::int64_t{0};
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};

  // Declared before the transaction, so on every return the transaction object is destroyed first,
  // while the lock is still held.
  auto write_lock = lock_history_writes();
  // One transaction: one journal sync, and never an audio row without its dictation.
  sqlite::Transaction transaction(*db);
  if (auto begun = transaction.begin(); !begun.ok()) return Err{begun.error()};
  // Keeps its default when there is no path, the path is not valid UTF-8, or the audio row cannot
  // be read back; the dictation is written all the same.
  Param audio_recording_id;
  if (record.audio_path) {
    const std::string path_text = utf8::from_path(*record.audio_path);
    if (platform::is_valid_utf8(path_text)) {
      auto audio_id = upsert_audio_row(*db, path_text, record);
      if (!audio_id.ok()) return Err{audio_id.error()};
      if (*audio_id) audio_recording_id = **audio_id;
      run_insert_pause_hook();
    }
  }

  // Same order as the placeholders of kInsertTranscription. sync_has_audio keeps three states:
  // absent is null, false is 0, true is 1.
  const Param params[] = {
      audio_recording_id,
      record.profile_id ? Param(*record.profile_id) : Param(),
      record.duration_seconds,
      text_or_null(record.transcribed_text),
      text_or_null(record.report_markdown),
      text_or_null(record.report_plain_text),
      text_or_null(record.report_html),
      text_or_null(record.artifact_type),
      text_or_null(record.report_type),
      text_or_null(record.primary_stt_text),
      text_or_null(record.secondary_stt_text),
      record.stt_model_used.value_or("unknown"),
      format_history_timestamp(record.timestamp),
      record.transcription_latency_seconds ? Param(*record.transcription_latency_seconds) : Param(),
      text_or_null(record.windows_username),
      text_or_null(record.expected_transcription),
      text_or_null(record.sync_id),
      record.sync_status.value_or("local"),
      text_or_null(record.sync_expires_at),
      text_or_null(record.sync_source_device_id),
      record.sync_has_audio ? Param(std::int64_t{*record.sync_has_audio ? 1 : 0}) : Param(),
      record.transcription_status.value_or("completed"),
      text_or_null(record.transcription_error),
  };
  if (auto inserted = db->execute(kInsertTranscription, {std::begin(params), std::end(params)});
      !inserted.ok()) {
    return Err{inserted.error()};
  }
  // Read after the dictation's insert, since the audio row's insert on this connection sets the
  // same value.
  const std::int64_t id = db->last_insert_rowid();
  if (auto committed = transaction.commit(); !committed.ok()) return Err{committed.error()};
  return id;
}

void apply_history_retention(const settings::HistorySettings& settings, Clock& clock) {
  // Without a retention period nothing is pruned.
  if (!settings.enabled || !settings.retention_days) return;
  const std::uint32_t days = std::min(*settings.retention_days, kMaxRetentionDays);
  // Widened to 64 bits before multiplying: 30 days give 2,592,000 seconds, but the 100000-day
  // maximum gives 8,640,000,000, too large for 32 bits.
  const auto cutoff = clock.system_now() - std::chrono::seconds(std::int64_t{days} * 86400);
  if (auto pruned = prune_history(cutoff); !pruned.ok()) {
    log::get("app_lib::commands")->warn("Failed to apply history retention: {}", pruned.error());
  }
}

Result<void> prune_history(std::chrono::system_clock::time_point cutoff_time) {
  if (history_disabled()) return {};
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};

  auto write_lock = lock_history_writes();
  // Uses the formatter that also writes the timestamps of inserted rows, so the comparison sees
  // like forms. The test is strict: a row exactly at the cutoff stays.
  const std::vector<Param> cutoff = {format_history_timestamp(cutoff_time)};
  sqlite::Transaction transaction(*db);
  if (auto begun = transaction.begin(); !begun.ok()) return begun;
  // Has to precede the orphan check, as a recording counts as unreferenced only once its
  // dictations are gone.
  if (auto done = db->execute("DELETE FROM Transcriptions WHERE timestamp < ?1", cutoff); !done.ok()) {
    return done;
  }
  if (auto done = db->execute("DELETE FROM PostProcessingEvents WHERE timestamp < ?1", cutoff); !done.ok()) {
    return done;
  }
  // Every audio row without a dictation is among those the triggers listed: the recordings of the rows
  // just deleted, and any other (written by another program, left by an older version). A file without
  // the list has every recording checked.
  auto candidates = integer_column(*db, std::string("SELECT id FROM ") + kAudioChecksTable);
  const bool listed = candidates.ok();
  if (!listed) candidates = integer_column(*db, "SELECT id FROM AudioRecordings");
  if (!candidates.ok()) return Err{candidates.error()};
  auto orphans = delete_unreferenced_recordings(*db, *candidates);
  if (!orphans.ok()) return Err{orphans.error()};
  if (listed) {
    // Emptied in the same transaction, so the list and the deletions it led to are committed
    // together.
    if (auto done = db->execute(std::string("DELETE FROM ") + kAudioChecksTable); !done.ok()) return done;
  }
  if (auto committed = transaction.commit(); !committed.ok()) return committed;
  // A failed commit has already returned, leaving the files in place for the rows that still name
  // them.
  remove_audio_files(*orphans);
  return {};
}

// `condition` is pasted into the SQL, with its values passed in `params`. The parentheses keep an
// OR inside it from bypassing the NULL test.
Result<std::vector<std::int64_t>> recordings_of(sqlite::Connection& db, const std::string& condition,
                                                const std::vector<Param>& params) {
  // Neither DISTINCT nor a plain test of the id: either has SQLite walk the whole index of recording ids
  // (every row's) instead of the rows the condition picks.
  auto ids = integer_column(db,
                            "SELECT audio_recording_id FROM Transcriptions WHERE (" + condition +
                                ") AND +audio_recording_id IS NOT NULL",
                            params);
  if (!ids.ok()) return ids;
  // std::unique drops only adjacent duplicates, hence the sort: 7, 3, 7 becomes 3, 7, 7 and then
  // 3, 7.
  std::ranges::sort(*ids);
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  return ids;
}

// Works in batches: 1200 ids take rounds of 500, 500 and 200, and an empty list runs no SQL. It
// begins no transaction, so a caller that needs all batches or none must have one open, as
// prune_history does.
Result<std::vector<std::string>> delete_unreferenced_recordings(sqlite::Connection& db,
                                                                const std::vector<std::int64_t>& audio_ids) {
  std::vector<std::string> paths;
  for (std::size_t first = 0; first < audio_ids.size(); first += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, audio_ids.size() - first);
    const std::vector<Param> ids(audio_ids.begin() + static_cast<std::ptrdiff_t>(first),
                                 audio_ids.begin() + static_cast<std::ptrdiff_t>(first + count));
    // One text serves both statements, so the paths read are those of the rows deleted; the SELECT
    // must come first, while the rows still exist.
    const std::string rows =
        "AudioRecordings WHERE id IN (" + sqlite::placeholders(count) + ") AND " + kUnreferenced;
    auto files = collect_audio_paths(db, "SELECT file_path FROM " + rows, ids);
    if (!files.ok()) return Err{files.error()};
    if (auto done = db.execute("DELETE FROM " + rows, ids); !done.ok()) return Err{done.error()};
    paths.insert(paths.end(), std::make_move_iterator(files->begin()), std::make_move_iterator(files->end()));
  }
  return paths;
}

Result<std::vector<std::string>> collect_audio_paths(sqlite::Connection& db, std::string_view query,
                                                     const std::vector<Param>& params) {
  auto stmt = db.prepare(query);
  if (!stmt.ok()) return Err{stmt.error()};
  stmt->bind_all(params);
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    // A partial list would leave files behind once their rows are deleted.
    if (!row.ok()) return Err{row.error()};
    if (!*row) break;
    // Tested before reading, because SQLite would convert a number to text on request.
    if (stmt->column_type(0) != SQLITE_TEXT) continue;
    const std::string value = stmt->column_bytes(0);
    if (!platform::is_valid_utf8(value)) continue;
    const std::string_view trimmed = env::trim_unicode(value);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

void remove_audio_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const fs::path recordings = runtime_paths::recordings_dir();  // looked up once for the whole list
  for (const auto& path : paths) {
    // A row may name a file anywhere on disk; only those under the recordings folder are deleted.
    if (!runtime_paths::is_within_folder(utf8::to_path(path), recordings)) continue;
    std::error_code ec;
    // fs::remove would also delete an empty directory, so directories are refused. symlink_status
    // does not follow links, so a link to a directory is not taken for one and the link itself is
    // removed.
    if (fs::is_directory(fs::symlink_status(utf8::to_path(path), ec))) {
      ec = std::make_error_code(std::errc::is_a_directory);
    } else if (!fs::remove(utf8::to_path(path), ec) && !ec) {
      // fs::remove reports a missing file as false without an error; setting one here gets it
      // logged. The loop then goes on to the next path.
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) log::get("app_lib::history")->warn("Failed to remove audio file {}: {}", path, ec.message());
  }
}

}  // namespace vellorand::history
