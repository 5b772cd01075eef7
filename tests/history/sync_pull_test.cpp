// The pull of the cloud list into the local history, and the demotion of rows the cloud no longer lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string_view>

#include "history/history_list.h"
#include "history/sync.h"
#include "settings/store_keys.h"
#include "support/patience.h"
#include "sync_fixture.h"

namespace vellorand::history::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// The fixture's clock stands at 12:00:00.5Z. The pull time is stored as text with three fraction
// digits and a numeric offset, so the cases compare against exactly this spelling.
constexpr const char* kNow = "2026-03-01T12:00:00.500+00:00";  // the fixture's clock

// One reply of the list endpoint and the state it must leave behind. The defaults describe an
// empty list with nothing prepared, nothing applied and no query string, so a case names just what
// differs. Empty `columns` has a meaning of its own: the test then expects that no database file
// exists.
struct PullCase {
  std::string name{};
  json::Json list = json::Json::array();
  std::function<void(SyncTest&)> setup{};
  std::uint64_t applied = 0;
  std::string query{};                       // of GET /sync/list
  std::optional<std::string> stored_pull{};  // `sync_last_pull_at` after; none: left as it was
  std::string columns{};                     // columns of the rows checked, in row order
  Rows rows{};
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const PullCase& row, std::ostream* out) {
  *out << row.name;
}

// The test's access to its fixture's protected helpers.
struct PullTable : SyncTest, ::testing::WithParamInterface<PullCase> {
  using SyncTest::env_;
  using SyncTest::paths_;
  using SyncTest::put_setting;
  using SyncTest::row;
};

// Builds the table. The cases cover how one element maps to columns, what an update keeps, which
// rows are demoted, and how the since-date mode changes the query, the demotion and the stored
// pull time. Rows made by a case's `setup` get lower ids than pulled ones, so they come first in
// `rows`.
std::vector<PullCase> pull_cases() {
  return {
      {.name = "OriginalDateWithAnOffsetIsStoredInUtc",
       .list = {{{"id", "a"},
                 {"created_at", "2024-03-11T00:00:00Z"},
                 {"metadata",
                  {{"original_date", "2024-03-10T09:00:00+01:00"},
                   {"duration_seconds", 3.5},
                   {"profile_id", 4},
                   {"model_used", "m"}}},
                 {"content", {{"text", "t"}}},
                 {"expires_at", "2024-03-18T00:00:00Z"},
                 {"source_device_id", "other"},
                 {"has_audio_stored", false}}},
       .applied = 1,
       .stored_pull = kNow,
       .columns =
           "sync_id, sync_status, timestamp, transcribed_text, duration_seconds, profile_id, "
           "stt_model_used, sync_expires_at, sync_source_device_id, sync_has_audio, transcription_status",
       .rows = {{"a", "cloud", "2024-03-10 08:00:00", "t", "3.5", "4", "m", "2024-03-18T00:00:00Z", "other",
                 "0", "completed"}}},
      // The first member present names the time; when it does not parse, created_at wins over the others.
      {.name = "UnparsableOriginalTimestampFallsBackToCreatedAt",
       .list = {{{"id", "a"},
                 {"created_at", " 2024-05-01 10:11:12 "},
                 {"metadata",
                  {{"original_timestamp", "yesterday"}, {"original_date", "2024-03-10T09:00:00Z"}}}}},
       .applied = 1,
       .stored_pull = kNow,
       .columns = "timestamp, transcribed_text, stt_model_used, duration_seconds, profile_id",
       .rows = {{"2024-05-01 10:11:12", "NULL", "unknown", "NULL", "NULL"}}},
      {.name = "GeneratedReportLeavesTheRecogniserTextsNull",
       .list = {{{"id", "r"},
                 {"metadata", {{"artifact_type", "generated_report"}, {"report_type", "meeting"}}},
                 {"content",
                  {{"plain_text", "P"},
                   {"text", "T"},
                   {"markdown", "M"},
                   {"html", "H"},
                   {"primary_text", "x"},
                   {"secondary_text", "y"},
                   {"expected_text", "z"}}}}},
       .applied = 1,
       .stored_pull = kNow,
       .columns =
           "transcribed_text, report_plain_text, report_markdown, report_html, artifact_type, report_type, "
           "primary_stt_text, secondary_stt_text, expected_transcription, timestamp",
       .rows = {{"P", "P", "M", "H", "generated_report", "meeting", "NULL", "NULL", "NULL",
                 "2026-03-01 12:00:00"}}},
      // The cloud copy wins, a text it lacks is cleared; profile, latency, user and status stay.
      {.name = "AListedRowIsUpdatedInPlace",
       .list = {{{"id", "a"}, {"content", {{"text", "new"}}}, {"metadata", {{"profile_id", 99}}}}},
       .setup =
           [](SyncTest& t) {
             // `setup` receives the base fixture, whose helpers are protected. The cast reaches
             // the using-declarations of PullTable and is valid because the test passes its own
             // `*this`, which is a PullTable.
             auto& p = static_cast<PullTable&>(t);
             // The row starts as "error" to show that being listed brings a failed row back to
             // "cloud".
             const std::int64_t id = p.row("a", "error", "old");
             // Sets columns that `row` has no parameter for, so the expected row can tell kept
             // values from replaced ones: profile 9 survives the list's 99, while 'oldp' is
             // cleared because the cloud copy has no such text.
             raw_exec(p.paths_.db_path,
                      "UPDATE Transcriptions SET profile_id = 9, transcription_latency_seconds = 1.5, "
                      "windows_username = 'ana', primary_stt_text = 'oldp', transcription_status = 'failed' "
                      "WHERE id = " +
                          std::to_string(id));
           },
       .applied = 1,
       .stored_pull = kNow,
       .columns = "sync_id, sync_status, transcribed_text, primary_stt_text, profile_id, "
                  "transcription_latency_seconds, windows_username, transcription_status",
       .rows = {{"a", "cloud", "new", "NULL", "9", "1.5", "ana", "failed"}}},
      {.name = "AnElementWithoutIdIsIgnoredAndProtectsNothing",
       .list = {{{"content", {{"text", "no id"}}}}, {{"id", 5}}},
       .setup = [](SyncTest& t) { static_cast<PullTable&>(t).row("gone", "cloud"); },
       .applied = 0,
       .stored_pull = kNow,
       .columns = "sync_id, sync_status",
       .rows = {{"gone", "local"}}},
      // "error" rows and cloud rows without a sync id are never demoted.
      {.name = "AnEmptyListDemotesEveryListedCloudRow",
       .setup =
           [](SyncTest& t) {
             // Three rows that differ in one respect each. Just c1 has both the status "cloud" and
             // a sync id, so it alone turns "local" when the list is empty.
             auto& p = static_cast<PullTable&>(t);
             p.row("c1", "cloud");
             p.row("e1", "error");
             p.row(std::nullopt, "cloud");
           },
       .applied = 0,
       .stored_pull = kNow,
       .columns = "sync_id, sync_status",
       .rows = {{"c1", "local"}, {"e1", "error"}, {"NULL", "cloud"}}},
      {.name = "SinceDateModeIsOnOnlyForExactlyOne",
       .list = {{{"id", "a"}, {"created_at", "2024-06-02T08:00:00Z"}}},
       .setup =
           [](SyncTest& t) {
             // "true" is not "1", so the mode stays off although a last pull time is stored. The
             // query therefore stays empty, the unlisted row is demoted, and the time saved is the
             // clock's and not the item's created_at.
             auto& p = static_cast<PullTable&>(t);
             p.env_.set("VELLORAND_SYNC_USE_SINCE_DATE", "true");
             p.put_setting(settings::keys::kSyncLastPullAt, "2024-01-01T00:00:00+00:00");
             p.row("old", "cloud");
           },
       .applied = 1,
       .stored_pull = kNow,
       .columns = "sync_id, sync_status",
       .rows = {{"old", "local"}, {"a", "cloud"}}},
      {.name = "AFirstSinceDatePullDemotesAndStoresTheNewestCreatedAt",
       .list = {{{"id", "a"}, {"created_at", "2024-06-02T08:00:00Z"}},
                {{"id", "b"}, {"created_at", "2024-06-03 09:30:00.25"}},
                {{"id", "c"}, {"created_at", "2024-06-01T00:00:00Z"}}},
       .setup =
           [](SyncTest& t) {
             // The value is accepted with blanks around it. With no stored pull time there is no
             // date to ask from, so the query is empty and the list counts as complete, which is
             // why "old" may be demoted. The newest created_at belongs to the middle element, b:
             // 09:30:00.25 is saved as 09:30:00.250+00:00, so neither the first nor the last
             // element decides.
             auto& p = static_cast<PullTable&>(t);
             p.env_.set("VELLORAND_SYNC_USE_SINCE_DATE", " 1 ");
             p.row("old", "cloud");
           },
       .applied = 3,
       .stored_pull = "2024-06-03T09:30:00.250+00:00",
       .columns = "sync_id, sync_status",
       .rows = {{"old", "local"}, {"a", "cloud"}, {"b", "cloud"}, {"c", "cloud"}}},
      {.name = "ASinceDatePullAsksForNewerItemsAndDemotesNothing",
       .list = {{{"id", "a"}, {"created_at", "2024-05-01T00:00:00Z"}}},
       .setup =
           [](SyncTest& t) {
             // A list of newer items is partial, so the absence of "old" says nothing about the
             // cloud copy and the row must stay "cloud". The stored time goes into the query with
             // ':' as %3A and '+' as %2B; a bare '+' could be read as a space. Element a dates
             // from May, before the stored 1 June, and the stored time does not move back to it.
             auto& p = static_cast<PullTable&>(t);
             p.env_.set("VELLORAND_SYNC_USE_SINCE_DATE", "1");
             p.put_setting(settings::keys::kSyncLastPullAt, "2024-06-01T00:00:00+00:00");
             p.row("old", "cloud");
           },
       .applied = 1,
       .query = "since_date=2024-06-01T00%3A00%3A00%2B00%3A00",
       .stored_pull = "2024-06-01T00:00:00+00:00",
       .columns = "sync_id, sync_status",
       .rows = {{"old", "cloud"}, {"a", "cloud"}}},
      {.name = "WithTheHistoryDisabledEveryElementCountsAndNothingIsWritten",
       .list = {{{"id", "a"}}, {{"id", "b"}}, {{"content", "no id"}}},
       .setup = [](SyncTest& t) { static_cast<PullTable&>(t).env_.set("VELLORAND_HISTORY_DISABLE", "1"); },
       .applied = 2,
       .stored_pull = kNow},
  };
}

// Runs one case from prepared rows to the final state: a single pull, then the request as the
// service saw it, the saved pull time, the window event and the table.
TEST_P(PullTable, MergesTheListAndStoresThePullTime) {
  const PullCase& c = GetParam();
  // Runs before the pull, since the environment, the stored pull time and the existing rows all
  // influence it.
  if (c.setup) c.setup(*this);
  service_.route("GET", "/sync/list", Reply::json(c.list));

  const auto pulled = sync_pull(state());
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  // The count covers inserted and updated elements alike. In the case with the history disabled it
  // is 2 for three elements, because the one without an id is not counted.
  EXPECT_EQ(pulled.value(), json::Json(c.applied));

  // One request per pull: the whole list comes in a single reply, with no paging.
  ASSERT_EQ(service_.request_count(), 1u);
  const auto request = service_.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/sync/list");
  EXPECT_EQ(request.query, c.query);
  EXPECT_EQ(request.header("x-api-key"), "k");
  EXPECT_EQ(request.header("x-session-id"), "sess");
  EXPECT_EQ(saved_setting(settings::keys::kSyncLastPullAt), json::value_or_null(c.stored_pull));
  // The windows are told once per successful pull, also when nothing was applied, since rows may
  // still have been demoted.
  EXPECT_EQ(events(), (std::vector<json::Json>{{{"source", "sync_pull"}}}));
  // Only the case with the history disabled leaves the columns empty. There the pull must not even
  // create the database file.
  if (c.columns.empty()) {
    EXPECT_FALSE(std::filesystem::exists(paths_.db_path));
  } else {
    EXPECT_EQ(raw_query(paths_.db_path, "SELECT " + c.columns + " FROM Transcriptions ORDER BY id"), c.rows);
  }
}

// The case name becomes part of the test's name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lists, PullTable, ::testing::ValuesIn(pull_cases()),
                         [](const ::testing::TestParamInfo<PullCase>& info) { return info.param.name; });

// The switch is tested before anything goes out: the answer is a plain success with 0, no request
// reaches the service and the windows hear nothing.
TEST_F(SyncTest, PullWithSyncDisabledAnswersZeroAndSendsNothing) {
  put_setting(settings::keys::kSyncEnabled, false);
  const auto pulled = sync_pull(state());
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(pulled.value(), json::Json(0));
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(events().empty());
}

// An element the database refuses stops the pull: earlier ones stay, nothing is demoted or stored.
TEST_F(SyncTest, AFailurePartWayKeepsWhatWasAppliedAndStopsThere) {
  // This row is missing from the list, so it would turn "local" if the pull went on to the
  // demotion after its failure.
  row("old", "cloud");
  // The trigger refuses b alone, so a is written first and c is never reached. RAISE(ABORT) undoes
  // the failing statement but leaves the transaction open, so the row for a can still be
  // committed. Its message is the text the pull must return.
  raw_exec(paths_.db_path,
           "CREATE TRIGGER refuse_b BEFORE INSERT ON Transcriptions WHEN NEW.sync_id = 'b' "
           "BEGIN SELECT RAISE(ABORT, 'item b refused'); END");
  service_.route("GET", "/sync/list", Reply::json({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}}));

  const auto pulled = sync_pull(state());
  ASSERT_FALSE(pulled.ok());
  EXPECT_EQ(pulled.error(), "item b refused");
  EXPECT_EQ(sync_statuses(), (Rows{{"old", "cloud"}, {"a", "cloud"}}));
  // With no pull time saved, a later since-date pull cannot skip the items that were not applied.
  EXPECT_FALSE(saved_setting(settings::keys::kSyncLastPullAt).has_value());
  EXPECT_TRUE(events().empty());
}

// Goes through three failures in turn, an error status, a reply of the wrong shape and a poisoned
// lock, and then checks once that none of them touched the rows, the pull time or the windows.
TEST_F(SyncTest, PullFailuresAreTheServiceErrorsText) {
  row("old", "cloud");
  // The body {"detail":"nope"} is 17 bytes long, the body_len expected in the log line below.
  service_.route("GET", "/sync/list",
                 Reply::json({{"detail", "nope"}}, 503).with_header("x-request-id", "r-1"));
  {
    LogCapture log;
    const auto pulled = sync_pull(state());
    ASSERT_FALSE(pulled.ok());
    // The error is itself JSON text: `detail` becomes the message, and the request id is taken
    // from the reply's header.
    EXPECT_EQ(pulled.error(),
              R"({"message":"nope","request_id":"r-1","status":503,"type":"backend_response"})");
    EXPECT_NE(
        log.text().find("[ERROR][app_lib::backend] Backend sync_list failed status=503 Service Unavailable "
                        "body_len=17"),
        std::string::npos)
        << log.text();
  }
  // Valid JSON with status 200, but an object around the list. Only a top-level array is accepted;
  // reading this as an empty list would demote the cloud row.
  service_.route("GET", "/sync/list", Reply::json({{"items", json::Json::array()}}));
  const auto not_a_list = sync_pull(state());
  ASSERT_FALSE(not_a_list.ok());
  EXPECT_EQ(json::Json::parse(not_a_list.error())["type"], "request_error");

  // Comes last because the lock stays poisoned. The pull gives up before sending, so the request
  // count remains at the two earlier ones.
  poison_backend();
  EXPECT_EQ(sync_pull(state()).error(), "lock");
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(sync_statuses(), (Rows{{"old", "cloud"}}));
  EXPECT_FALSE(saved_setting(settings::keys::kSyncLastPullAt).has_value());
  EXPECT_TRUE(events().empty());
}

// More kept ids than the connection may bind in one statement.
TEST_F(SyncTest, DemotionKeepsAnyNumberOfListedIds) {
  // Ends up with 41 ids: the 40 rows below and one that has no local row, which must do no harm.
  std::set<std::string> kept;
  for (int i = 0; i < 40; ++i) {
    const std::string id = std::string("s").append(std::to_string(i));
    row(id, "cloud");
    kept.insert(id);
  }
  row("unlisted", "cloud");
  row("failed", "error");
  kept.insert("never-seen-locally");

  // The test opens the connection itself because the limit set below belongs to one connection; a
  // connection opened inside the call would not have it.
  auto db = open_history_db();
  ASSERT_TRUE(db.ok()) << db.error();
  // Allows 8 bound values per statement. A statement with one parameter for each of the 41 kept
  // ids would fail to compile, so the demotion has to pass the set some other way.
  sqlite3_limit(db->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 8);
  auto demoted = demote_unlisted_cloud_rows(*db, kept);
  ASSERT_TRUE(demoted.ok()) << demoted.error();
  EXPECT_EQ(scalar(paths_.db_path, "SELECT COUNT(*) FROM Transcriptions WHERE sync_status = 'cloud'"), "40");
  EXPECT_EQ(scalar(paths_.db_path, "SELECT sync_status FROM Transcriptions WHERE sync_id = 'unlisted'"),
            "local");
  EXPECT_EQ(scalar(paths_.db_path, "SELECT sync_status FROM Transcriptions WHERE sync_id = 'failed'"),
            "error");

  // The same connection demotes again from a fresh set.
  ASSERT_TRUE(demote_unlisted_cloud_rows(*db, {"s1"}).ok());
  // Just s1 remains of the 40. Had ids from the first call been left on the connection, the other
  // 39 would still count as kept.
  EXPECT_EQ(
      scalar(paths_.db_path, "SELECT group_concat(sync_id) FROM Transcriptions WHERE sync_status = 'cloud'"),
      "s1");
}

// The page's poller and the history page pull the same list at once.
TEST_F(SyncTest, TwoConcurrentPullsOfOneListBothSucceedWithOneRowPerItem) {
  json::Json list = json::Json::array();
  for (int i = 0; i < 60; ++i)
    list.push_back({{"id", "item-" + std::to_string(i)}, {"content", {{"text", "t"}}}});
  service_.route("GET", "/sync/list", Reply::json(list));
  // Both threads use this one state by reference, so it must outlive them; the two `get` calls
  // below wait for both.
  const SyncState s = state();
  // The async policy forces a thread of its own. With the default policy the pull could be put off
  // until `get`, and the two would run one after the other.
  auto first = std::async(std::launch::async, [&] { return sync_pull(s); });
  auto second = std::async(std::launch::async, [&] { return sync_pull(s); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Both pulls report 60, although an item one of them inserted is an update for the other: a
  // listed item counts whichever way it is written.
  EXPECT_EQ(a.value(), json::Json(60));
  EXPECT_EQ(b.value(), json::Json(60));
  // Together with the distinct count below this rules out both a lost item and an item inserted
  // twice by the race.
  EXPECT_EQ(count("Transcriptions"), "60");
  EXPECT_EQ(scalar(paths_.db_path, "SELECT COUNT(DISTINCT sync_id) FROM Transcriptions"), "60");
}

// A whole account's list in one reply, past the other replies' limit (a real account's 100,000 items
// are about 27 MB; here fewer items padded past the limit, which the debug build parses in seconds), is
// written in batches on one connection while the history page goes on reading what is committed.
TEST_F(SyncTest, AListPastTheReplyLimitIsPulledInBatchesWhileHistoryListAnswers) {
  // Three full batches and 7 more rows, so the hook must run four times, the last time for an
  // incomplete batch.
  constexpr std::size_t kItems = 3 * kPullBatchRows + 7;
  std::string body = "[";
  for (std::size_t i = 0; i < kItems; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":"item-)" + std::to_string(i) +
            R"(","created_at":"2026-02-01T10:00:00Z","content":{"text":"dictated text"}})";
  }
  // JSON allows blanks before the closing bracket. The padding alone is as long as the general
  // reply limit, so the body passes it whatever the batch size is, with no further items to parse.
  body.append(backend::kMaxJsonReplyBytes, ' ');
  body += ']';
  service_.route("GET", "/sync/list", Reply::text(body, 200, "application/json"));
  {
    // Tens of megabytes through a sanitizer build on a loaded machine: more than the fixture's minute.
    const std::chrono::milliseconds each = std::chrono::seconds(120);
    // The guard is confined to this block because `sync_pull` takes the same lock; holding it any
    // longer would block the pull.
    auto client = backend_.lock();
    ASSERT_TRUE(client.ok());
    **client = aimed_client(service_.base_url()).with_timeouts({each, each, each});
  }

  std::vector<std::size_t> listed;  // what history_list answered at each batch
  // The hook reads the history from a second thread while the pull is in the middle of a batch,
  // and records how many rows that reader sees. A failed ASSERT in here leaves the lambda only,
  // not the test.
  detail::set_pull_batch_hook([&] {
    // The pull holds its write transaction open here; the page's read must still answer.
    auto page = std::async(std::launch::async, [&] { return history_list(store_.open(), std::nullopt); });
    // The wait is bounded so that a read blocked by the writer is reported as a failure here.
    ASSERT_EQ(page.wait_for(testing::kPatience), std::future_status::ready);
    const auto rows = page.get();
    ASSERT_TRUE(rows.ok()) << rows.error();
    listed.push_back(rows.value().size());
  });
  const auto pulled = sync_pull(state());
  // The hook refers to local variables of this test and is not tied to the state object. It is
  // removed before the first ASSERT that could return early, or a later pull would call into a
  // dead frame.
  detail::set_pull_batch_hook(nullptr);
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(pulled.value(), json::Json(kItems));
  EXPECT_EQ(count("Transcriptions"), std::to_string(kItems));
  ASSERT_EQ(listed.size(), 4u) << "three full batches and the rest";
  EXPECT_EQ(listed[0], 0u) << "the first batch is not committed yet";
  EXPECT_GT(listed[1], 0u) << "a committed batch is visible";

  // Still bounded: a list past its own limit fails as a request error.
  service_.route("GET", "/sync/list",
                 Reply::text(std::string(kMaxSyncListBytes + 1, ' '), 200, "application/json"));
  // One byte over the list's own limit. The body is nothing but blanks, so the text checked below
  // shows that the size was refused, not the syntax.
  const auto too_long = sync_pull(state());
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().find("larger than the limit"), std::string::npos) << too_long.error();
}

// Statements compiled by every connection opened while it lives: a write to Transcriptions that a
// statement makes itself (not through a trigger) counts once per compilation.
class CompiledWrites {
 public:
  // The counters are static, so each watch starts them again from zero. Two watches alive at once
  // would share and reset the same numbers.
  CompiledWrites() {
    inserts = 0;
    updates = 0;
    // SQLite runs the registered function on each connection opened from now on in this process;
    // connections already open are not watched. The cast is needed because the API takes a
    // function without parameters.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch));
  }
  ~CompiledWrites() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
  // A copy's destructor would cancel the registration while the first object still relies on it.
  CompiledWrites(const CompiledWrites&) = delete;
  CompiledWrites& operator=(const CompiledWrites&) = delete;

  static inline std::atomic<int> inserts{0};
  static inline std::atomic<int> updates{0};

 private:
  static int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
    // SQLite calls the authorizer while it compiles a statement, not while it runs it. That is
    // what makes the counts compilations: a statement prepared once and executed a thousand times
    // counts once.
    sqlite3_set_authorizer(db, &authorize, nullptr);
    return SQLITE_OK;
  }
  static int authorize(void*, int action, const char* table, const char* column, const char*,
                       const char* trigger) {
    // `trigger` names the trigger an access comes from and is null for the statement's own
    // accesses. Without this test the writes of triggers would be counted too.
    if (trigger != nullptr || table == nullptr || std::string_view(table) != "Transcriptions")
      return SQLITE_OK;
    if (action == SQLITE_INSERT) ++inserts;
    // An update is reported once per column it sets. Counting a single column gives one per
    // statement, and updates that leave the text alone, such as a change of status, are left out.
    if (action == SQLITE_UPDATE && column != nullptr && std::string_view(column) == "transcribed_text") {
      ++updates;
    }
    // Any other answer would make the statement fail to compile or change what it does; the watch
    // must only look.
    return SQLITE_OK;
  }
};

// A pull's cost follows its items' writes: its statements are compiled once per pull, not per item
// (each compilation also compiles the triggers of the text index and the recordings list).
TEST_F(SyncTest, APullCompilesItsStatementsOncePerPullNotPerItem) {
  // Two full batches and one more row, so statements compiled anew for each batch would exceed the
  // bound of 2 below.
  constexpr int kItems = 2 * static_cast<int>(kPullBatchRows) + 1;
  json::Json list = json::Json::array();
  for (int i = 0; i < kItems; ++i) {
    list.push_back({{"id", std::string("item-").append(std::to_string(i))},
                    {"content", {{"text", std::string("t").append(std::to_string(i))}}}});
  }
  // Ten of the items already have rows, so the pull has to take the update path as well as the
  // insert path.
  for (int i = 0; i < 10; ++i) row(std::string("item-").append(std::to_string(i)), "local", "old");
  service_.route("GET", "/sync/list", Reply::json(list));
  // Created after the rows above are written, so that their inserts are not counted.
  CompiledWrites compiled;
  const auto pulled = sync_pull(state());
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(pulled.value(), json::Json(kItems));
  EXPECT_EQ(count("Transcriptions"), std::to_string(kItems));
  EXPECT_EQ(scalar(paths_.db_path, "SELECT transcribed_text FROM Transcriptions WHERE sync_id = 'item-3'"),
            "t3");
  EXPECT_EQ(scalar(paths_.db_path, "SELECT count(*) FROM Transcriptions WHERE sync_status = 'cloud'"),
            std::to_string(kItems));
  EXPECT_LE(CompiledWrites::inserts.load(), 2);
  EXPECT_LE(CompiledWrites::updates.load(), 2);
  // The upper bounds would also hold if the watch had seen nothing at all; this lower bound rules
  // that out.
  EXPECT_GE(CompiledWrites::inserts.load(), 1) << "the watch saw the pull's connection";
}

// The text index after a pull is the one the table's rows make: over more than a batch, with local rows
// the list replaces, an id listed twice (the second copy wins) and a report's texts.
TEST_F(SyncTest, AfterAPullTheTextIndexFindsExactlyTheRowsThatHoldTheText) {
  // The word "lavender" occurs just in this text and the next, both of which the list replaces.
  // Any hit for it after the pull is a stale index entry.
  row("item-3", "local", "old lavender note");
  row("item-700", "cloud", "old lavender note");
  // Has no sync id, so the pull leaves it alone, and its text must still be found under "heron"
  // afterwards.
  row(std::nullopt, "local", "a local heron note");
  json::Json list = json::Json::array();
  for (int i = 0; i < static_cast<int>(kPullBatchRows) + 300; ++i) {
    const std::string n = std::to_string(i);
    const std::string text = (i % 7 == 0 ? "heron " : "sparrow ") + n;
    list.push_back({{"id", "item-" + n}, {"content", {{"text", text}}}});
    // The second copy follows item-10, so item-3 goes from "old lavender note" to "sparrow 3" to
    // "second copy heron" within one pull, and the index must drop both earlier texts.
    if (i == 10) list.push_back({{"id", "item-3"}, {"content", {{"text", "second copy heron"}}}});
  }
  list.push_back({{"id", "report"},
                  {"content", {{"plain_text", "plain heron"}, {"markdown", "**marked kestrel**"}}},
                  {"metadata", {{"artifact_type", "generated_report"}}}});
  service_.route("GET", "/sync/list", Reply::json(list));
  const auto pulled = sync_pull(state());
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  // Elements are counted, not rows: item-3 counts twice although it has one row.
  EXPECT_EQ(pulled.value(), json::Json(list.size()));
  EXPECT_EQ(scalar(paths_.db_path, "SELECT transcribed_text FROM Transcriptions WHERE sync_id = 'item-3'"),
            "second copy heron");

  // The same index built afresh from the table, in a copy of the file.
  const std::filesystem::path rebuilt = paths_.db_path.string() + ".rebuilt";
  std::filesystem::copy_file(paths_.db_path, rebuilt);
  // The rebuild command of FTS5 discards the index and makes it again from the table's rows, which
  // gives a reference that does not depend on how the pull kept the index. It runs on the copy so
  // that the index under test stays as the pull left it.
  raw_exec(rebuilt, "INSERT INTO TranscriptionsText(TranscriptionsText) VALUES('rebuild')");
  // Fails when the index and the table disagree.
  EXPECT_NO_THROW(raw_exec(paths_.db_path,
                           "INSERT INTO TranscriptionsText(TranscriptionsText, rank) "
                           "VALUES('integrity-check', 1)"));
  // "kestrel" stands only in the report's markdown, so it tests that column. Item 7 reads "heron
  // 7", so "sparrow 7" can only match longer numbers such as "sparrow 71", which needs the last
  // word to match as a prefix.
  for (const char* word : {"heron", "sparrow 7", "lavender", "kestrel", "plain", "second copy"}) {
    const std::string query = "SELECT rowid FROM TranscriptionsText WHERE TranscriptionsText MATCH '" +
                              text_index_query(word).value() + "' ORDER BY rowid";
    const auto found = raw_query(paths_.db_path, query);
    EXPECT_EQ(found, raw_query(rebuilt, query)) << word;
    const std::string like = std::string("'%") + word + "%'";
    // A second opinion without the index: rows that literally contain the word must be among those
    // found. The reverse is left to the comparison with the rebuilt index.
    const auto holding =
        raw_query(paths_.db_path, "SELECT id FROM Transcriptions WHERE transcribed_text LIKE " + like +
                                      " OR report_markdown LIKE " + like + " ORDER BY id");
    for (const auto& id : holding) EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << word;
    EXPECT_EQ(found.empty(), std::string_view(word) == "lavender") << word;
  }
}

TEST(SyncTimestamps, HistoryTimestampsReadRfc3339ThenTheTwoSqlForms) {
  using time_util::parse_rfc3339;
  // Surrounding white space is trimmed and the offset is applied: 09:00 at +01:00 is 08:00 UTC.
  // The two SQL forms below carry no offset and are read as UTC.
  EXPECT_EQ(parse_history_timestamp(" 2024-03-10T09:00:00+01:00\n"), parse_rfc3339("2024-03-10T08:00:00Z"));
  EXPECT_EQ(parse_history_timestamp("2024-03-10 08:00:00"), parse_rfc3339("2024-03-10T08:00:00Z"));
  EXPECT_EQ(parse_history_timestamp("2024-03-10 08:00:00.125"), parse_rfc3339("2024-03-10T08:00:00.125Z"));
  EXPECT_EQ(parse_history_timestamp("  "), std::nullopt);
  EXPECT_EQ(parse_history_timestamp(std::nullopt), std::nullopt);
  // An unknown form gives no value instead of a guess between day and month.
  EXPECT_EQ(parse_history_timestamp("10/03/2024"), std::nullopt);
}

TEST_F(SyncTest, TheLastPullTimeIsReadOnlyAsTextAndWrittenThroughTheStore) {
  const auto open = [this] { return store_.open(); };
  EXPECT_EQ(read_sync_last_pull_at(open), std::nullopt);
  // A number under this key reads as no pull time, not as an error, so a damaged setting does not
  // stop the pull.
  put_setting(settings::keys::kSyncLastPullAt, 5);
  EXPECT_EQ(read_sync_last_pull_at(open), std::nullopt);
  ASSERT_TRUE(write_sync_last_pull_at(open, "2024-06-01T00:00:00+00:00").ok());
  EXPECT_EQ(read_sync_last_pull_at(open), "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(saved_setting(settings::keys::kSyncLastPullAt), "2024-06-01T00:00:00+00:00");

  // A store that opens but cannot save makes the write fail, in contrast to the store below that
  // cannot be opened, where the write reports success.
  store_.block_saves();
  EXPECT_FALSE(write_sync_last_pull_at(open, "2025-01-01T00:00:00+00:00").ok());
  // A store that cannot be opened at all: nothing written, no failure.
  std::filesystem::remove_all(store_.path());
  store_.corrupt();
  store_.restart();
  EXPECT_TRUE(write_sync_last_pull_at(open, "2025-01-01T00:00:00+00:00").ok());
  EXPECT_EQ(read_sync_last_pull_at(open), std::nullopt);
}

}  // namespace
}  // namespace vellorand::history::test
