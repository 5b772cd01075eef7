// Cloud sync of history rows: the push of a new dictation to the service, the pull that merges the
// service's copy into the local history, and the pieces the cloud management commands share.
//
// Every database step opens its own connection. The pull takes the history write lock around each
// element's lookup and write, so two pulls of one list (the page's poller and the history page) cannot
// both insert the same cloud item and fail on the unique sync-id index. No lock is held across a
// request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "backend/backend_client.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "history/history_updated.h"
#include "history/sqlite.h"
#include "settings/store.h"
#include "window_events/window_events.h"

namespace vellorand::history {

// What the sync operations reach of the application state, for one call.
struct SyncState {
  Guarded<backend::BackendClient>& backend;  // copied under its lock ("lock" when poisoned)
  std::function<settings::OpenStore()> open_store;
  Clock& clock;  // the pull time, and the fallback time of an item without one
  window_events::WindowEvents* events = nullptr;  // `history_updated`; none: not sent
  // The mock back-end: nothing goes to the service and the local history stays as it is, so a
  // developer on the mock switch with a real account's credential cannot pull, delete or purge it.
  bool mock_backend = false;
};

// {text, primary_text, secondary_text, expected_text}, each only when given and not blank (the value
// is sent untrimmed).
json::Json build_sync_content(const std::optional<std::string>& text,
                              const std::optional<std::string>& primary_text,
                              const std::optional<std::string>& secondary_text,
                              const std::optional<std::string>& expected_text);

// {filename?, duration_seconds (0 when not finite), profile_id?, model_used?, original_timestamp
// (RFC 3339 UTC), source "desktop"}.
json::Json build_sync_metadata(const std::optional<std::string>& filename, double duration_seconds,
                               std::optional<std::uint64_t> profile_id,
                               const std::optional<std::string>& model_used,
                               Clock::SystemTime dictation_time);

struct SyncPush {
  std::string sync_id{};
  json::Json content = json::Json::object();
  json::Json metadata = json::Json::object();
  std::uint32_t retention_days = 0;
  std::optional<std::int64_t> row_id;  // none: nothing to mark
};

// POST /sync/push on the given client copy, then the row marked "cloud" (with the reply's expiry,
// source device and audio flag when present and typed) or "error". Never fails: a failure is logged
// ("Sync push failed: …"). Emits {"source": "sync_push"} in every case.
void push_history_to_cloud(const backend::BackendClient& client, const SyncPush& push,
                           window_events::WindowEvents* events);

// Sets the row's sync status; an absent value leaves the stored one. Nothing when the history is
// disabled.
Result<void> mark_history_synced(std::int64_t row_id, const std::string& status,
                                 const std::optional<std::string>& sync_id,
                                 const std::optional<std::string>& expires_at,
                                 const std::optional<std::string>& source_device_id,
                                 std::optional<bool> has_audio);

// Trimmed text read as RFC 3339 (converted to UTC), else "%Y-%m-%d %H:%M:%S[.fraction]" as UTC; none
// when absent, blank or not a time.
std::optional<Clock::SystemTime> parse_history_timestamp(const std::optional<std::string>& text);

// The stored `sync_last_pull_at` when it is a JSON text; none otherwise or when the store cannot be
// opened.
std::optional<std::string> read_sync_last_pull_at(const std::function<settings::OpenStore()>& open_store);
// Stores and saves it; the store's error text when the save fails; nothing (and success) when the
// store cannot be opened at all.
Result<void> write_sync_last_pull_at(const std::function<settings::OpenStore()>& open_store,
                                     const std::string& text);

// Every "cloud" row with a sync id outside `kept_ids` becomes "local" (its other sync columns stay).
// "error" rows are never touched. Works for any number of ids: they go through a temporary table, in
// one transaction, never as bound parameters of one statement.
Result<void> demote_unlisted_cloud_rows(const std::set<std::string>& kept_ids);
Result<void> demote_unlisted_cloud_rows(sqlite::Connection& db, const std::set<std::string>& kept_ids);

// The sync list's own reply limit: a whole account's list comes in one reply (100,000 items are about
// 27 MB), far above the other replies' limit, and still bounded.
inline constexpr std::size_t kMaxSyncListBytes = 64 * 1024 * 1024;
// Pulled items are written in transactions of this many rows.
inline constexpr std::size_t kPullBatchRows = 500;

// Command `sync_pull`: the number of cloud items applied, or the error text ("lock", the service
// error's JSON text, SQLite's or the store's text).
Result<json::Json> sync_pull(const SyncState& state);

// The clock's current time as RFC 3339 UTC text, as the pull and the purge store it.
std::string sync_time_now(const Clock& clock);

namespace detail {
// A member of a JSON object when it has the type asked for; none when the value is not an object,
// the member is missing or of another type.
std::optional<std::string> member_text(const json::Json& object, const char* key);
std::optional<bool> member_bool(const json::Json& object, const char* key);
// Test seam: runs before each batch of pulled items is committed, with its rows written and the history
// write lock held. Empty by default.
void set_pull_batch_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace vellorand::history
