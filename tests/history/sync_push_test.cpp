// The push of a new dictation to the service and the marking of its row, one table of replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "history/history_list.h"
#include "history/sync.h"
#include "sync_fixture.h"

namespace vellorand::history::test {
namespace {

// One reply of the service and what the push must make of it. The defaults are a push with a row
// and a finite duration; a case overrides what it is about.
struct PushCase {
  std::string name{};
  Reply reply{};
  bool with_row = true;
  double duration = 2.5;
  // sync_id, sync_status, sync_expires_at, sync_source_device_id, sync_has_audio of the row after.
  std::vector<std::string> columns{};
  std::vector<std::string> log_lines{};  // expected among the lines written
};

void PrintTo(const PushCase& row, std::ostream* out) {
  *out << row.name;
}

// The row before the push: no sync id yet, earlier sync values that a reply without them keeps.
const std::vector<std::string> kUntouched = {"NULL", "local", "2026-01-01T00:00:00Z", "old-device", "0"};

// The cases separate three outcomes for the row. A 200 or 201 with a JSON object marks it "cloud";
// a 500, or a 200 whose body is not JSON, marks it "error"; without a row id it is left alone. The
// sync id is written in the first two, so a failed row can still be matched with its item.
std::vector<PushCase> push_cases() {
  return {
      {.name = "TwoHundredWithTheThreeMembers",
       .reply = Reply::json({{"expires_at", "2026-03-08T12:00:00Z"},
                             {"source_device_id", "dev-9"},
                             {"has_audio_stored", true}}),
       .columns = {"sid-1", "cloud", "2026-03-08T12:00:00Z", "dev-9", "1"}},
      // Members of another type count as absent: the stored values stay.
      {.name = "TwoHundredWithoutThem",
       .reply = Reply::json({{"expires_at", 5}, {"has_audio_stored", "yes"}}, 201),
       .columns = {"sid-1", "cloud", "2026-01-01T00:00:00Z", "old-device", "0"}},
      {.name = "ServerError",
       .reply = Reply::json({{"detail", "boom"}}, 500),
       .columns = {"sid-1", "error", "2026-01-01T00:00:00Z", "old-device", "0"},
       .log_lines =
           {"[ERROR][app_lib::backend] Backend sync_push failed status=500 Internal Server Error "
            "body_len=17",
            R"([WARN][app_lib::commands] Sync push failed: {"message":"boom","request_id":null,"status":500,"type":"backend_response"})"}},
      {.name = "TwoHundredThatIsNotJson",
       .reply = Reply::text("stored", 200),
       .columns = {"sid-1", "error", "2026-01-01T00:00:00Z", "old-device", "0"},
       .log_lines = {"[WARN][app_lib::commands] Sync push failed: {\"message\":"}},
      {.name = "NoRowId",
       .reply = Reply::json({{"expires_at", "2026-03-08T12:00:00Z"}}),
       .with_row = false,
       .columns = kUntouched},
      {.name = "NaNDuration",
       .reply = Reply::json(json::Json::object()),
       .duration = std::numeric_limits<double>::quiet_NaN(),
       .columns = {"sid-1", "cloud", "2026-01-01T00:00:00Z", "old-device", "0"}},
  };
}

// Adds the table's parameter to the sync fixture; each case gets a new fixture, with its own
// service and row.
class SyncPushTable : public SyncTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(SyncPushTable, SendsTheRowMarksItAndTellsTheWindowsOnce) {
  const PushCase& c = GetParam();
  NewHistoryRecord r = dictation(std::nullopt, "2026-02-01 10:00:00");
  // These earlier values differ from what any reply sends, so the row shows whether a member was
  // taken over or kept.
  r.sync_expires_at = "2026-01-01T00:00:00Z";
  r.sync_source_device_id = "old-device";
  r.sync_has_audio = false;
  const std::int64_t row_id = insert(r);
  service_.route("POST", "/sync/push", c.reply);
  // Starts before the push, as the failure lines are written during it.
  LogCapture log;

  const auto time = *time_util::parse_rfc3339("2026-03-01T11:59:58.250Z");
  // The four texts cover the kinds of input: a plain one, a blank one, a missing one and one with
  // outer blanks. Only the first and last are sent, and the last keeps its blanks.
  SyncPush push{.sync_id = "sid-1",
                .content = build_sync_content("Bonjour", " \t", std::nullopt, " Bonjour! "),
                .metadata = build_sync_metadata("recording-1.ogg", c.duration, 7, "whisper", time),
                .retention_days = 7,
                .row_id = c.with_row ? std::optional<std::int64_t>(row_id) : std::nullopt};
  // The guard is a temporary that lasts to the end of this statement, so the client stays locked
  // for the whole push. The call hands back no result here; its outcome is read from the row, the
  // log and the event.
  push_history_to_cloud(*backend_.lock().value(), push, state().events);

  ASSERT_EQ(service_.request_count(), 1u);
  const auto request = service_.last_request();
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("x-api-key"), "k");
  EXPECT_EQ(request.header("x-device-id"), "dev");
  EXPECT_FALSE(request.header("x-workflow-id").has_value());
  // JSON has no way to write NaN or infinity, so such a duration must go out as 0.0 and the push
  // must still succeed.
  const double sent_duration = std::isfinite(c.duration) ? c.duration : 0.0;
  EXPECT_EQ(request.json(), (json::Json{{"content", {{"expected_text", " Bonjour! "}, {"text", "Bonjour"}}},
                                        {"has_audio_stored", false},
                                        {"id", "sid-1"},
                                        {"metadata",
                                         {{"duration_seconds", sent_duration},
                                          {"filename", "recording-1.ogg"},
                                          {"model_used", "whisper"},
                                          {"original_timestamp", "2026-03-01T11:59:58.250+00:00"},
                                          {"profile_id", 7},
                                          {"source", "desktop"}}},
                                        {"retention_days", 7}}));

  const auto rows = raw_query(paths_.db_path,
                              "SELECT sync_id, sync_status, sync_expires_at, sync_source_device_id, "
                              "sync_has_audio FROM Transcriptions");
  // The push marks the existing row; a second row would mean it had inserted one.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], c.columns);
  // One event whatever the reply was, also after a failure, because the row's status has changed
  // then too.
  EXPECT_EQ(events(), (std::vector<json::Json>{{{"source", "sync_push"}}}));
  const std::string logged = log.text();
  // Looks for the expected lines among those written; further lines do not fail the case.
  for (const auto& line : c.log_lines)
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
}

INSTANTIATE_TEST_SUITE_P(Replies, SyncPushTable, ::testing::ValuesIn(push_cases()),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return info.param.name; });

TEST(SyncPushParts, BlankTextsAndFileNamesAreLeftOutAndTheRestSentUntrimmed) {
  // The empty text is dropped like the missing ones, while " p " is sent with its blanks:
  // blankness decides whether a text is sent, not what is sent.
  EXPECT_EQ(build_sync_content(std::nullopt, "", " p ", std::nullopt),
            (json::Json{{"secondary_text", " p "}}));
  const auto time = *time_util::parse_rfc3339("2026-03-01T11:59:58Z");
  // With nothing usable given, the duration, the time and the source still remain. A time on the
  // full second is written without fraction digits, unlike the .250 in the table test above.
  EXPECT_EQ(build_sync_metadata("  ", std::numeric_limits<double>::infinity(), std::nullopt, " ", time),
            (json::Json{{"duration_seconds", 0.0},
                        {"original_timestamp", "2026-03-01T11:59:58+00:00"},
                        {"source", "desktop"}}));
}

// History switched off: the insert answered row 0, the push sends and marks nothing.
TEST_F(SyncTest, PushWithTheHistoryDisabledMarksNothing) {
  // Inserted while the history is still on, to have a row that a wrongly aimed update could hit.
  const std::int64_t kept = row(std::nullopt, "local");
  env_.set("VELLORAND_HISTORY_DISABLE", "1");
  service_.route("POST", "/sync/push", Reply::json({{"expires_at", "x"}}));
  // The request does go out, as the count of 1 below shows; what the disabled history prevents is
  // the marking of a row.
  push_history_to_cloud(*backend_.lock().value(), SyncPush{.sync_id = "sid", .row_id = 0}, state().events);
  env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(
      scalar(paths_.db_path, "SELECT sync_status FROM Transcriptions WHERE id = " + std::to_string(kept)),
      "local");
  EXPECT_EQ(events(), (std::vector<json::Json>{{{"source", "sync_push"}}}));
}

// A dictation made while the service cannot be reached: its push fails, so the row keeps the sync id it
// was written with and never learns a source device. It is this computer's and shows as such.
TEST_F(SyncTest, ADictationWhosePushFailedStaysUnderThisDevice) {
  const std::int64_t offline = row("sid-1", "local", "dictated offline");
  // A second client behind its own lock, aimed at a port where nothing listens, so the push fails
  // at the connection and no reply is involved. The fixture's own client and service stay as they
  // are.
  Guarded<backend::BackendClient> unreachable(aimed_client(refused_url()), "backend lock poisoned");
  SyncPush push{.sync_id = "sid-1",
                .content = build_sync_content("dictated offline", std::nullopt, std::nullopt, std::nullopt),
                .metadata = build_sync_metadata("recording-1.ogg", 2.5, 7, "whisper", clock_.system_now()),
                .retention_days = 7,
                .row_id = offline};
  push_history_to_cloud(*unreachable.lock().value(), push, state().events);
  ASSERT_EQ(sync_statuses(), (std::vector<std::vector<std::string>>{{"sid-1", "error"}}));

  // Lists the history as seen from device "dev", the id the fixture's client also carries, and
  // returns just the row ids. Without a device argument the device filter stays unset.
  const auto listed = [](const char* scope, const char* device = nullptr) {
    HistoryFilters f;
    f.device_scope = scope;
    f.local_device_id = "dev";
    if (device != nullptr) f.device_id = device;
    auto records = list_history_records(f);
    EXPECT_TRUE(records.ok()) << (records.ok() ? "" : records.error());
    std::vector<std::int64_t> out;
    if (records.ok()) {
      for (const auto& r : *records) out.push_back(r.id);
    }
    return out;
  };
  // The row must be found both under the scope "this" and under this device's own id, although no
  // reply ever gave it a source device.
  EXPECT_EQ(listed("this"), std::vector<std::int64_t>{offline});
  EXPECT_EQ(listed("device", "dev"), std::vector<std::int64_t>{offline});
  // The counterpart: a row without a source device must not turn up under other devices, or it
  // would be listed twice across the scopes.
  EXPECT_TRUE(listed("other").empty());
  EXPECT_TRUE(listed("device", "elsewhere").empty());
}

}  // namespace
}  // namespace vellorand::history::test
