/*
 * Builds the body of a sync push, sends it and records the outcome on the local row, and holds
 * helpers that other sync code calls. A push runs from the content and metadata builders through
 * one request to mark_history_synced, and ends with an update event whether or not the request
 * succeeded. The last-pull time lives in the settings store, not the database, and passes through
 * one reader and one writer. Demotion compares the local cloud rows with a set of ids, and its two
 * overloads differ in who opens the connection and holds the write lock.
 */
#include "history/sync.h"

#include <cmath>

#include "backend/service_call.h"
#include "base/env.h"
#include "base/log.h"
#include "base/time_util.h"
#include "history/history_db.h"
#include "history/history_write.h"
#include "settings/store_keys.h"

namespace vellorand::history {

namespace {

// A blank value leaves the key out altogether, so the object gets neither a null nor an empty text
// for it.
void put_unless_blank(json::Json& object, const char* key, const std::optional<std::string>& value) {
  if (value && !env::is_blank(*value)) object[key] = *value;
}

// The text ends inside its WHERE clause because demote_unlisted_cloud_rows appends a further AND
// condition to it; an OR or a trailing clause here would change or break that longer statement.
constexpr const char* kDemoteAll =
    "UPDATE Transcriptions SET sync_status = 'local' WHERE sync_status = 'cloud' AND sync_id IS NOT NULL";

}  // namespace

namespace detail {

std::optional<std::string> member_text(const json::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  // A JSON null fails this test too, so it reads the same as a missing member.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A 0, a 1 or the text "true" gives none, not false. The push relies on the difference: none
// leaves the row's stored flag alone, while false overwrites it.
std::optional<bool> member_bool(const json::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace detail

json::Json build_sync_content(const std::optional<std::string>& text,
                              const std::optional<std::string>& primary_text,
                              const std::optional<std::string>& secondary_text,
                              const std::optional<std::string>& expected_text) {
  json::Json content = json::Json::object();
  put_unless_blank(content, "text", text);
  put_unless_blank(content, "primary_text", primary_text);
  put_unless_blank(content, "secondary_text", secondary_text);
  put_unless_blank(content, "expected_text", expected_text);
  return content;
}

json::Json build_sync_metadata(const std::optional<std::string>& filename, double duration_seconds,
                               std::optional<std::uint64_t> profile_id,
                               const std::optional<std::string>& model_used,
                               Clock::SystemTime dictation_time) {
  json::Json metadata = json::Json::object();
  put_unless_blank(metadata, "filename", filename);
  // JSON has no form for NaN or infinity, so such a duration becomes 0.0 and the member stays a
  // number.
  metadata["duration_seconds"] = std::isfinite(duration_seconds) ? duration_seconds : 0.0;
  if (profile_id) metadata["profile_id"] = *profile_id;
  put_unless_blank(metadata, "model_used", model_used);
  metadata["original_timestamp"] = time_util::rfc3339_utc(dictation_time);
  metadata["source"] = "desktop";
  return metadata;
}

void push_history_to_cloud(const backend::BackendClient& client, const SyncPush& push,
                           window_events::WindowEvents* events) {
  const json::Json body{{"content", push.content},
                        {"has_audio_stored", false},
                        {"id", push.sync_id},
                        {"metadata", push.metadata},
                        {"retention_days", push.retention_days}};
  const backend::RequestResult reply = backend::perform_logged(
      client, backend::service_request(client, backend::HttpMethod::post, "/sync/push", body), "sync_push");
  if (reply.ok()) {
    // The result of marking is dropped, so if the database write fails the row keeps its earlier
    // status although the service has accepted the item.
    if (push.row_id) {
      (void)mark_history_synced(*push.row_id, "cloud", push.sync_id,
                                detail::member_text(reply.value(), "expires_at"),
                                detail::member_text(reply.value(), "source_device_id"),
                                detail::member_bool(reply.value(), "has_audio_stored"));
    }
  } else {
    // The sync id is stored even for a failed push, while the three absent values leave any
    // earlier expiry, source device and audio flag in place.
    if (push.row_id) {
      (void)mark_history_synced(*push.row_id, "error", push.sync_id, std::nullopt, std::nullopt,
                                std::nullopt);
    }
    log::get("app_lib::commands")->warn("Sync push failed: {}", reply.failure().text());
  }
  // Comes after the row is marked, so a listener that reads the history again on this event finds
  // the new status.
  emit_history_updated(events, "sync_push");
}

Result<void> mark_history_synced(std::int64_t row_id, const std::string& status,
                                 const std::optional<std::string>& sync_id,
                                 const std::optional<std::string>& expires_at,
                                 const std::optional<std::string>& source_device_id,
                                 std::optional<bool> has_audio) {
  if (history_disabled()) return {};
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};
  // COALESCE takes the stored column when the parameter is NULL, so this call can replace a value
  // but never clear one. An audio flag of false is bound as 0, which is not NULL, and therefore
  // overwrites a stored 1. If no row has the id, the update changes nothing and still succeeds.
  return db->execute(
      "UPDATE Transcriptions SET sync_status = ?1, sync_id = COALESCE(?2, sync_id), sync_expires_at = "
      "COALESCE(?3, sync_expires_at), sync_source_device_id = COALESCE(?4, sync_source_device_id), "
      "sync_has_audio = COALESCE(?5, sync_has_audio) WHERE id = ?6",
      {status, sqlite::nullable(sync_id), sqlite::nullable(expires_at), sqlite::nullable(source_device_id),
       sqlite::nullable_flag(has_audio), row_id});
}

std::optional<Clock::SystemTime> parse_history_timestamp(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = env::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  if (auto time = time_util::parse_rfc3339(trimmed)) return time;
  return time_util::parse_utc_datetime(trimmed);
}

std::optional<std::string> read_sync_last_pull_at(const std::function<settings::OpenStore()>& open_store) {
  if (!open_store) return std::nullopt;
  const auto value = settings::store_value(open_store(), settings::keys::kSyncLastPullAt);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Result<void> write_sync_last_pull_at(const std::function<settings::OpenStore()>& open_store,
                                     const std::string& text) {
  if (!open_store) return {};
  auto store = open_store();
  if (!store.ok()) return {};
  return store.value()->commit({{settings::keys::kSyncLastPullAt, text}});
}

// Takes the write lock itself and then delegates. A caller that already holds the lock, as
// sync_pull does, must use the other overload, since the lock is not recursive.
Result<void> demote_unlisted_cloud_rows(const std::set<std::string>& kept_ids) {
  if (history_disabled()) return {};
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};
  auto write_lock = lock_history_writes();
  return demote_unlisted_cloud_rows(*db, kept_ids);
}

Result<void> demote_unlisted_cloud_rows(sqlite::Connection& db, const std::set<std::string>& kept_ids) {
  // With nothing to keep, one statement does the whole job and needs neither the table nor an
  // explicit transaction.
  if (kept_ids.empty()) return db.execute(kDemoteAll);
  // A `NOT IN (?, …)` list would meet the connection's bound-parameter limit, and splitting it into
  // several updates would demote each part's ids in the others: the ids go into a table instead.
  sqlite::Transaction transaction(db);
  // SQLite does not nest BEGIN, so the connection must have no open transaction; sync_pull commits
  // its last batch first. Each early return below leaves through the Transaction destructor, which
  // rolls everything back.
  if (auto begun = transaction.begin(); !begun.ok()) return begun;
  // A temporary table belongs to its connection and may already exist there, so it is emptied as
  // well as created; leftover ids would protect rows that should be demoted.
  if (auto made = db.exec_batch("CREATE TEMP TABLE IF NOT EXISTS sync_kept_ids (id TEXT PRIMARY KEY); DELETE "
                                "FROM temp.sync_kept_ids");
      !made.ok()) {
    return made;
  }
  {
    // The enclosing block destroys this statement before the table it writes to is dropped.
    auto insert = db.prepare("INSERT OR IGNORE INTO temp.sync_kept_ids (id) VALUES (?1)");
    if (!insert.ok()) return Err{insert.error()};
    for (const std::string& id : kept_ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset must come before the bind.
      insert->reset();
      insert->bind(1, id);
      if (auto done = insert->run(); !done.ok()) return done;
    }
  }
  // With kept ids a and b, cloud rows a, b and c leave only c demoted. The ids are bound as texts
  // and never as NULL, which matters because one NULL in the subquery would stop NOT IN from being
  // true for any row.
  if (auto done =
          db.execute(std::string(kDemoteAll) + " AND sync_id NOT IN (SELECT id FROM temp.sync_kept_ids)");
      !done.ok()) {
    return done;
  }
  if (auto dropped = db.exec_batch("DROP TABLE temp.sync_kept_ids"); !dropped.ok()) return dropped;
  return transaction.commit();
}

std::string sync_time_now(const Clock& clock) {
  return time_util::rfc3339_utc(clock.system_now());
}

}  // namespace vellorand::history
