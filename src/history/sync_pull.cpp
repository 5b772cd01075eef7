// Command `sync_pull`: the service's list of cloud items merged into the local history.
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/service_call.h"
#include "base/env.h"
#include "base/time_util.h"
#include "history/history_db.h"
#include "history/history_write.h"
#include "history/sync.h"
#include "settings/setting_groups.h"

namespace vellorand::history {

using detail::member_bool;
using detail::member_text;
using sqlite::nullable;
using sqlite::nullable_flag;
using sqlite::Param;

namespace {

// One cloud item as the merge writes it; absent values are written as NULL.
struct PulledItem {
  std::string id;
  std::string timestamp;  // format_history_timestamp of the dictation time
  std::optional<double> duration_seconds;
  std::optional<std::int64_t> profile_id;
  std::optional<std::string> model;
  std::optional<std::string> artifact_type;
  std::optional<std::string> report_type;
  std::optional<std::string> text;
  std::optional<std::string> report_markdown;
  std::optional<std::string> report_plain_text;
  std::optional<std::string> report_html;
  std::optional<std::string> primary;
  std::optional<std::string> secondary;
  std::optional<std::string> expected;
  std::optional<std::string> expires_at;
  std::optional<std::string> source_device_id;
  std::optional<bool> has_audio;
};

std::optional<double> member_number(const json::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Whole numbers within the signed 64-bit range only.
std::optional<std::int64_t> member_i64(const json::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return it->get<std::int64_t>();
}

// The dictation time named by the first of these members that is present; `created` when it is not a
// text that parses.
Clock::SystemTime dictation_time(const json::Json& metadata, Clock::SystemTime created) {
  for (const char* key : {"original_timestamp", "original_date", "timestamp"}) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) continue;
    if (!it->is_string()) return created;
    return parse_history_timestamp(it->get<std::string>()).value_or(created);
  }
  return created;
}

PulledItem read_item(const json::Json& element, std::string id, Clock::SystemTime created) {
  PulledItem item;
  item.id = std::move(id);
  Clock::SystemTime time = created;
  if (const auto it = element.find("metadata"); it != element.end() && it->is_object()) {
    const json::Json& metadata = *it;
    time = dictation_time(metadata, created);
    item.duration_seconds = member_number(metadata, "duration_seconds");
    item.profile_id = member_i64(metadata, "profile_id");
    item.model = member_text(metadata, "model_used");
    item.artifact_type = member_text(metadata, "artifact_type");
    item.report_type = member_text(metadata, "report_type");
  }
  item.timestamp = format_history_timestamp(time);
  if (const auto it = element.find("content"); it != element.end() && it->is_object()) {
    const json::Json& content = *it;
    item.report_plain_text = member_text(content, "plain_text");
    item.report_markdown = member_text(content, "markdown");
    item.report_html = member_text(content, "html");
    item.text = item.report_plain_text ? item.report_plain_text : member_text(content, "text");
    // A generated report has no recogniser texts of its own.
    if (item.artifact_type != "generated_report") {
      item.primary = member_text(content, "primary_text");
      item.secondary = member_text(content, "secondary_text");
      item.expected = member_text(content, "expected_text");
    }
  }
  item.expires_at = member_text(element, "expires_at");
  item.source_device_id = member_text(element, "source_device_id");
  item.has_audio = member_bool(element, "has_audio_stored");
  return item;
}

// The parameters of one item's insert, in the order of the insert's columns.
std::vector<Param> insert_values(const PulledItem& item) {
  return {nullable(item.profile_id),
          nullable(item.duration_seconds),
          nullable(item.text),
          nullable(item.report_markdown),
          nullable(item.report_plain_text),
          nullable(item.report_html),
          nullable(item.artifact_type),
          nullable(item.report_type),
          nullable(item.primary),
          nullable(item.secondary),
          item.model.value_or("unknown"),
          item.timestamp,
          nullable(item.expected),
          item.id,
          nullable(item.expires_at),
          nullable(item.source_device_id),
          nullable_flag(item.has_audio)};
}

// The columns a pulled item writes, in the order of insert_values; the update leaves profile_id alone.
constexpr const char* kInsertColumns =
    "profile_id, duration_seconds, transcribed_text, report_markdown, report_plain_text, report_html, "
    "artifact_type, report_type, primary_stt_text, secondary_stt_text, stt_model_used, timestamp, "
    "expected_transcription, sync_id, sync_expires_at, sync_source_device_id, sync_has_audio";

// A batch's items are staged here and merged by one UPDATE and one INSERT. Each write statement that
// reaches the text index makes it flush its pending trigrams, so one statement per item cost ten
// times the rows' own writes. Untyped columns keep the bound values as they are: the merge stores what
// binding them directly would.
constexpr const char* kCreateStaging =
    "CREATE TEMP TABLE IF NOT EXISTS sync_pull_staged (row_id, profile_id, duration_seconds, "
    "transcribed_text, report_markdown, report_plain_text, report_html, artifact_type, report_type, "
    "primary_stt_text, secondary_stt_text, stt_model_used, timestamp, expected_transcription, sync_id, "
    "sync_expires_at, sync_source_device_id, sync_has_audio)";

// The statements of the merge, prepared once per pull: preparing them again for every item (with the
// text index's and the recordings list's triggers compiled into each) cost more than the writes.
struct MergeStatements {
  sqlite::Statement select;
  sqlite::Statement stage;
  sqlite::Statement merge_updates;
  sqlite::Statement merge_inserts;
  sqlite::Statement clear;
  // One item at a time, for a batch whose merge failed.
  sqlite::Statement update;
  sqlite::Statement insert;

  static Result<MergeStatements> prepare(sqlite::Connection& db) {
    // Before the statements: a later change of the temporary schema would recompile them all.
    if (auto made = db.exec_batch(std::string(kCreateStaging) + "; DELETE FROM temp.sync_pull_staged");
        !made.ok()) {
      return Err{made.error()};
    }
    const std::string columns = kInsertColumns;
    const char* statements[] = {
        "SELECT id FROM Transcriptions WHERE sync_id = ?1",
        "INSERT INTO temp.sync_pull_staged VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, "
        "?15, ?16, ?17, ?18)",
        "UPDATE Transcriptions SET transcribed_text = s.transcribed_text, report_markdown = "
        "s.report_markdown, "
        "report_plain_text = s.report_plain_text, report_html = s.report_html, artifact_type = "
        "s.artifact_type, "
        "report_type = s.report_type, primary_stt_text = s.primary_stt_text, secondary_stt_text = "
        "s.secondary_stt_text, expected_transcription = s.expected_transcription, stt_model_used = "
        "s.stt_model_used, duration_seconds = s.duration_seconds, timestamp = s.timestamp, sync_status = "
        "'cloud', sync_expires_at = s.sync_expires_at, sync_source_device_id = s.sync_source_device_id, "
        "sync_has_audio = s.sync_has_audio FROM temp.sync_pull_staged AS s WHERE s.row_id IS NOT NULL AND "
        "Transcriptions.id = s.row_id",
        nullptr,  // the staged inserts, below
        "DELETE FROM temp.sync_pull_staged",
        "UPDATE Transcriptions SET transcribed_text = ?3, report_markdown = ?4, report_plain_text = ?5, "
        "report_html = ?6, artifact_type = ?7, report_type = ?8, primary_stt_text = ?9, secondary_stt_text = "
        "?10, expected_transcription = ?13, stt_model_used = ?11, duration_seconds = ?2, timestamp = ?12, "
        "sync_status = 'cloud', sync_expires_at = ?15, sync_source_device_id = ?16, sync_has_audio = ?17 "
        "WHERE id = ?18",
        nullptr,  // the single insert, below
    };
    const std::string merge_inserts = "INSERT INTO Transcriptions (" + columns + ", sync_status) SELECT " +
                                      columns +
                                      ", 'cloud' FROM temp.sync_pull_staged WHERE row_id IS NULL "
                                      "ORDER BY rowid";
    const std::string insert = "INSERT INTO Transcriptions (" + columns +
                               ", sync_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                               "?13, ?14, ?15, ?16, ?17, 'cloud')";
    std::vector<sqlite::Statement> prepared;
    for (std::size_t i = 0; i < std::size(statements); ++i) {
      const std::string text = statements[i] != nullptr ? statements[i] : i == 3 ? merge_inserts : insert;
      auto statement = db.prepare(text);
      if (!statement.ok()) return Err{statement.error()};
      prepared.push_back(std::move(statement).value());
    }
    return MergeStatements{std::move(prepared[0]), std::move(prepared[1]), std::move(prepared[2]),
                           std::move(prepared[3]), std::move(prepared[4]), std::move(prepared[5]),
                           std::move(prepared[6])};
  }

  // The local row of the item's sync id, if any.
  Result<std::optional<std::int64_t>> find(const PulledItem& item) {
    select.reset();
    select.bind(1, item.id);
    auto found = select.step();
    if (!found.ok()) return Err{found.error()};
    const std::optional<std::int64_t> row_id =
        *found ? std::optional<std::int64_t>(select.column_int(0)) : std::nullopt;
    select.reset();
    return row_id;
  }

  Result<void> stage_item(const PulledItem& item, std::optional<std::int64_t> row_id) {
    std::vector<Param> values = insert_values(item);
    values.insert(values.begin(), nullable(row_id));
    stage.reset();
    stage.bind_all(values);
    return stage.run();
  }

  // The staged items merged: the cloud copy wins over the local row of the same sync id (profile, audio
  // row, latency, user and transcription status stay); without such a row the item becomes a new row,
  // in the list's order.
  Result<void> merge_staged() {
    for (sqlite::Statement* statement : {&merge_updates, &merge_inserts, &clear}) {
      statement->reset();
      if (auto done = statement->run(); !done.ok()) return done;
    }
    return {};
  }

  // The same merge for one item.
  Result<void> apply(const PulledItem& item) {
    auto row_id = find(item);
    if (!row_id.ok()) return Err{row_id.error()};
    std::vector<Param> values = insert_values(item);
    sqlite::Statement& statement = *row_id ? update : insert;
    if (*row_id) values.push_back(**row_id);
    statement.reset();
    statement.bind_all(values);
    return statement.run();
  }
};

std::mutex g_batch_hook_mutex;
std::function<void()> g_batch_hook;  // guarded by g_batch_hook_mutex

// Pulled items go in on one connection, in transactions of many rows: one journal sync per batch
// instead of per item. Each batch holds the history write lock, so a dictation's own write waits for
// one batch at most; readers (`history_list`) go on reading the committed rows meanwhile.
class BatchWriter {
 public:
  explicit BatchWriter(sqlite::Connection& db) : db_(db) {}

  // Stages one item, committing every kPullBatchRows. An item whose sync id the open batch already
  // holds starts a new batch, so that it merges over the row the first one wrote.
  Result<void> write(PulledItem item) {
    if (!statements_) {
      auto prepared = MergeStatements::prepare(db_);
      if (!prepared.ok()) return Err{prepared.error()};
      statements_.emplace(std::move(prepared).value());
    }
    if (batch_ids_.contains(item.id)) {
      if (auto committed = commit(); !committed.ok()) return committed;
    }
    if (!transaction_) {
      write_lock_ = lock_history_writes();
      transaction_.emplace(db_);
      if (auto begun = transaction_->begin(); !begun.ok()) {
        end_batch();
        return begun;
      }
    }
    auto row_id = statements_->find(item);
    auto staged = row_id.ok() ? statements_->stage_item(item, *row_id) : Result<void>{Err{row_id.error()}};
    if (!staged.ok()) {
      (void)commit();
      return staged;
    }
    batch_ids_.insert(item.id);
    batch_.push_back(std::move(item));
    if (batch_.size() == kPullBatchRows) return commit();
    return {};
  }

  // Merges and commits the open batch. When the merge fails, the batch is written again item by item:
  // a failed item ends it with the items before it committed, and its error is returned.
  Result<void> commit() {
    if (!transaction_) return {};
    if (auto merged = statements_->merge_staged(); !merged.ok()) return write_one_by_one();
    return finish_batch();
  }

 private:
  Result<void> finish_batch() {
    {
      std::lock_guard lock(g_batch_hook_mutex);
      if (g_batch_hook) g_batch_hook();
    }
    auto committed = transaction_->commit();
    end_batch();
    return committed;
  }

  Result<void> write_one_by_one() {
    std::vector<PulledItem> items = std::move(batch_);
    transaction_.reset();  // rolls the staged items and any part of the merge back
    transaction_.emplace(db_);
    if (auto begun = transaction_->begin(); !begun.ok()) {
      end_batch();
      return begun;
    }
    for (const PulledItem& item : items) {
      if (auto done = statements_->apply(item); !done.ok()) {
        (void)finish_batch();
        return done;
      }
    }
    return finish_batch();
  }

  void end_batch() {
    transaction_.reset();  // rolls back what was not committed
    write_lock_ = {};
    batch_.clear();
    batch_ids_.clear();
  }

  sqlite::Connection& db_;
  std::optional<MergeStatements> statements_;  // finalized before db_ closes: the writer goes first
  std::unique_lock<std::mutex> write_lock_;    // held while a batch is open
  std::optional<sqlite::Transaction> transaction_;
  std::vector<PulledItem> batch_;  // the open batch's items, in the list's order
  std::set<std::string> batch_ids_;
};

// Only exactly "1" (trimmed) asks for the since-date form of the list.
bool since_date_mode() {
  const auto value = env::env_var("VELLORAND_SYNC_USE_SINCE_DATE");
  return value && env::trim_unicode(*value) == "1";
}

}  // namespace

void detail::set_pull_batch_hook(std::function<void()> hook) {
  std::lock_guard lock(g_batch_hook_mutex);
  g_batch_hook = std::move(hook);
}

Result<json::Json> sync_pull(const SyncState& state) {
  if (state.mock_backend || !settings::load_sync_settings(state.open_store()).enabled) return json::Json(0);

  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};

  const bool since_mode = since_date_mode();
  const std::optional<std::string> since =
      since_mode ? read_sync_last_pull_at(state.open_store) : std::optional<std::string>();
  std::optional<Clock::SystemTime> newest = parse_history_timestamp(since);

  backend::HttpRequest request = backend::service_request(*client, backend::HttpMethod::get, "/sync/list");
  request.max_reply_bytes = kMaxSyncListBytes;
  if (since) {
    auto url = backend::url_with_query(request.url, {{"since_date", *since}});
    if (!url.ok()) return Err{backend::backend_request_error(url.error()).text()};
    request.url = std::move(url).value();
  }
  const backend::RequestResult reply = backend::perform_logged(*client, request, "sync_list");
  if (!reply.ok()) return Err{reply.failure().text()};
  if (!reply.value().is_array()) {
    return Err{backend::backend_request_error("the sync list reply is not a JSON array").text()};
  }

  const bool disabled = history_disabled();
  std::optional<sqlite::Connection> db;
  if (!disabled) {
    auto opened = open_history_db();
    if (!opened.ok()) return Err{opened.error()};
    db.emplace(std::move(opened).value());
  }
  std::optional<BatchWriter> writer;
  if (db) writer.emplace(*db);
  std::set<std::string> seen;
  std::uint64_t applied = 0;
  for (const json::Json& element : reply.value()) {
    auto id = member_text(element, "id");
    if (!id) continue;
    seen.insert(*id);
    const auto created = parse_history_timestamp(member_text(element, "created_at"));
    if (created && (!newest || *created > *newest)) newest = created;
    PulledItem item = read_item(element, std::move(*id), created.value_or(state.clock.system_now()));
    if (writer) {
      // A failure stops here: the items before stay applied, nothing is demoted or stored.
      if (auto done = writer->write(std::move(item)); !done.ok()) return Err{done.error()};
    }
    ++applied;
  }
  if (writer) {
    if (auto committed = writer->commit(); !committed.ok()) return Err{committed.error()};
  }

  if (!since && db) {
    auto write_lock = lock_history_writes();
    if (auto demoted = demote_unlisted_cloud_rows(*db, seen); !demoted.ok()) return Err{demoted.error()};
  }
  std::optional<std::string> pulled_at;
  if (!since_mode) {
    pulled_at = sync_time_now(state.clock);
  } else if (newest) {
    pulled_at = time_util::rfc3339_utc(*newest);
  }
  if (pulled_at) {
    if (auto written = write_sync_last_pull_at(state.open_store, *pulled_at); !written.ok()) {
      return Err{written.error()};
    }
  }
  emit_history_updated(state.events, "sync_pull");
  return json::Json(applied);
}

}  // namespace vellorand::history
