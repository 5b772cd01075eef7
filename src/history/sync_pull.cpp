// Command `sync_pull`: the service's list of cloud items merged into the local history.
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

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

// The statements of the merge, prepared once per pull: preparing them again for every item (with the
// text index's and the recordings list's triggers compiled into each) cost more than the writes.
struct MergeStatements {
  sqlite::Statement select;
  sqlite::Statement update;
  sqlite::Statement insert;

  static Result<MergeStatements> prepare(sqlite::Connection& db) {
    auto select = db.prepare("SELECT id FROM Transcriptions WHERE sync_id = ?1");
    if (!select.ok()) return Err{select.error()};
    auto update = db.prepare(
        "UPDATE Transcriptions SET transcribed_text = ?1, report_markdown = ?2, report_plain_text = ?3, "
        "report_html = ?4, artifact_type = ?5, report_type = ?6, primary_stt_text = ?7, secondary_stt_text = "
        "?8, expected_transcription = ?9, stt_model_used = ?10, duration_seconds = ?11, timestamp = ?12, "
        "sync_status = 'cloud', sync_expires_at = ?13, sync_source_device_id = ?14, sync_has_audio = ?15 "
        "WHERE id = ?16");
    if (!update.ok()) return Err{update.error()};
    auto insert = db.prepare(
        "INSERT INTO Transcriptions (audio_recording_id, profile_id, duration_seconds, transcribed_text, "
        "report_markdown, report_plain_text, report_html, artifact_type, report_type, primary_stt_text, "
        "secondary_stt_text, stt_model_used, timestamp, transcription_latency_seconds, windows_username, "
        "expected_transcription, sync_id, sync_status, sync_expires_at, sync_source_device_id, "
        "sync_has_audio) VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL, NULL, ?13, "
        "?14, "
        "'cloud', ?15, ?16, ?17)");
    if (!insert.ok()) return Err{insert.error()};
    return MergeStatements{std::move(select).value(), std::move(update).value(), std::move(insert).value()};
  }

  // The cloud copy wins over the local row of the same sync id; profile, audio row, latency, user and
  // transcription status stay. Without such a row the item becomes a new row.
  Result<void> apply(const PulledItem& item) {
    select.reset();
    select.bind(1, item.id);
    auto found = select.step();
    if (!found.ok()) return Err{found.error()};
    const bool listed_before = *found;
    const std::int64_t row_id = listed_before ? select.column_int(0) : 0;
    select.reset();
    const Param model = item.model.value_or("unknown");
    if (listed_before) {
      update.reset();
      update.bind_all({nullable(item.text), nullable(item.report_markdown), nullable(item.report_plain_text),
                       nullable(item.report_html), nullable(item.artifact_type), nullable(item.report_type),
                       nullable(item.primary), nullable(item.secondary), nullable(item.expected), model,
                       nullable(item.duration_seconds), item.timestamp, nullable(item.expires_at),
                       nullable(item.source_device_id), nullable_flag(item.has_audio), row_id});
      return update.run();
    }
    insert.reset();
    insert.bind_all({nullable(item.profile_id), nullable(item.duration_seconds), nullable(item.text),
                     nullable(item.report_markdown), nullable(item.report_plain_text),
                     nullable(item.report_html), nullable(item.artifact_type), nullable(item.report_type),
                     nullable(item.primary), nullable(item.secondary), model, item.timestamp,
                     nullable(item.expected), item.id, nullable(item.expires_at),
                     nullable(item.source_device_id), nullable_flag(item.has_audio)});
    return insert.run();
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

  // Writes one item, committing every kPullBatchRows. A failed item ends its batch with the items
  // before it committed.
  Result<void> write(const PulledItem& item) {
    if (!statements_) {
      auto prepared = MergeStatements::prepare(db_);
      if (!prepared.ok()) return Err{prepared.error()};
      statements_.emplace(std::move(prepared).value());
    }
    if (!transaction_) {
      write_lock_ = lock_history_writes();
      transaction_.emplace(db_);
      if (auto begun = transaction_->begin(); !begun.ok()) {
        end_batch();
        return begun;
      }
    }
    if (auto done = statements_->apply(item); !done.ok()) {
      (void)commit();
      return done;
    }
    if (++rows_ == kPullBatchRows) return commit();
    return {};
  }

  Result<void> commit() {
    if (!transaction_) return {};
    {
      std::lock_guard lock(g_batch_hook_mutex);
      if (g_batch_hook) g_batch_hook();
    }
    auto committed = transaction_->commit();
    end_batch();
    return committed;
  }

 private:
  void end_batch() {
    transaction_.reset();  // rolls back what was not committed
    write_lock_ = {};
    rows_ = 0;
  }

  sqlite::Connection& db_;
  std::optional<MergeStatements> statements_;  // finalized before db_ closes: the writer goes first
  std::unique_lock<std::mutex> write_lock_;    // held while a batch is open
  std::optional<sqlite::Transaction> transaction_;
  std::size_t rows_ = 0;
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
    const PulledItem item = read_item(element, std::move(*id), created.value_or(state.clock.system_now()));
    if (writer) {
      // A failure stops here: the items before stay applied, nothing is demoted or stored.
      if (auto done = writer->write(item); !done.ok()) return Err{done.error()};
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
