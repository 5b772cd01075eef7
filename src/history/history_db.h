// The local history database: opening (with the legacy copy and the additive migrations) and the
// timestamp text every history column and filter shares.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/result.h"
#include "history/sqlite.h"

namespace vellorand::history {

// VELLORAND_HISTORY_DISABLE, read on every call.
bool history_disabled();

// Opens (creating when missing) the history database at history_db_path(), creates the tables,
// applies the column migrations and the sync-id index. The caller owns the connection for one
// operation. A file that is not a database is left untouched and the error is SQLite's message.
Result<sqlite::Connection> open_history_db();
// The same at a given path.
Result<sqlite::Connection> open_history_db(const std::filesystem::path& db_path);

// The trigram index of the searched texts (see build_history_query), absent where SQLite lacks FTS5.
inline constexpr const char* kTextIndexTable = "TranscriptionsText";

// The ids of the audio rows that may have no dictation left (see prune_history); kept by triggers.
inline constexpr const char* kAudioChecksTable = "AudioRecordingsToCheck";

// Runs `read` on the process's long-lived read connection to history_db_path(): opened like
// open_history_db() on first use, memory-mapped, and opened again when the path changed, the file was
// deleted or replaced, or a read failed. Reads are serialised. `text_index`: the file has the trigram
// index.
using HistoryReader = std::function<Result<void>(sqlite::Connection& db, bool text_index)>;
Result<void> read_history(const HistoryReader& read);

// The set-up step's open: creates and migrates the file unless the history is disabled; a failure is
// logged ("History DB init failed: ") and start-up goes on. The connection is closed at once.
void init_history_db();

// "%Y-%m-%d %H:%M:%S" in UTC, fraction dropped. The seconds form covers every year the history can
// meet (the nanosecond clock ends in 2262).
std::string format_history_timestamp(std::chrono::sys_seconds time);
std::string format_history_timestamp(std::chrono::system_clock::time_point time);

// The database of the program's first versions, copied once when no history file exists yet.
std::optional<std::filesystem::path> legacy_history_db_path();

Result<void> ensure_parent_dir(const std::filesystem::path& path);

// Column names of `table` (one of this module's own table names, never outside text).
Result<std::set<std::string>> table_columns(sqlite::Connection& db, const std::string& table);

}  // namespace vellorand::history
