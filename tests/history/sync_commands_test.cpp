// The cloud management commands run against the fake service from one table: the reply as the command
// shapes it, with its request and event; a refusal (error line, no event); a request that cannot be sent;
// and the poisoned lock.
#include "history/sync_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "backend/command_frame.h"
#include "settings/store_keys.h"
#include "sync_fixture.h"

namespace vellorand::history::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// One row of the table, used by all four parameterised tests below. The first reads the reply, the
// result and the events; the refusal test puts its own reply on the same method and path and reads
// the operation; the last two need only the call. A case that expects no event leaves events out.
struct CommandCase {
  std::string name{};
  std::function<Result<json::OrderedJson>(const SyncState&)> call{};
  std::string method{};
  std::string path{};  // of the request, as sent
  Reply reply{};
  std::string result{};
  std::vector<json::Json> events{};
  std::string operation{};  // of the error line for a refusal
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const CommandCase& row, std::ostream* out) {
  *out << row.name;
}

std::vector<CommandCase> cases() {
  const auto list = [](const SyncState& s) { return sync_list_devices(s); };
  const auto purge = [](const SyncState& s) { return sync_purge_all(s); };
  // In the first case only one of three entries is a device: the object without a device_id and
  // the number 7 are dropped, platform 3 becomes null because it is not text, and the unknown
  // member is left out. The second gives its members in reverse to show that the output order is
  // fixed. For the purge, a count that is missing, negative or fractional becomes 0, and the event
  // carries the same number as the result. The deleted id loses its outer blanks, then "/" becomes
  // %2F and the inner blank %20.
  return {
      {.name = "DevicesOneValidAmongThree",
       .call = list,
       .method = "GET",
       .path = "/sync/devices",
       .reply = Reply::json({{{"device_id", "d1"}, {"platform", 3}, {"status", "active"}, {"extra", true}},
                             {{"device_label", "no id"}},
                             7}),
       .result = R"([{"device_id":"d1","device_label":null,"platform":null,"first_seen_at":null,)"
                 R"("last_seen_at":null,"status":"active"}])",
       .operation = "sync_devices"},
      {.name = "DevicesEveryMember",
       .call = list,
       .method = "GET",
       .path = "/sync/devices",
       .reply = Reply::json({{{"status", "s"},
                              {"last_seen_at", "2026-02-02T00:00:00Z"},
                              {"first_seen_at", "2026-01-01T00:00:00Z"},
                              {"platform", "windows"},
                              {"device_label", "Desk"},
                              {"device_id", "d2"}}}),
       .result =
           R"([{"device_id":"d2","device_label":"Desk","platform":"windows",)"
           R"("first_seen_at":"2026-01-01T00:00:00Z","last_seen_at":"2026-02-02T00:00:00Z","status":"s"}])",
       .operation = "sync_devices"},
      // The id is trimmed and sent as one segment; a reply without body succeeds.
      {.name = "DeleteOneItem",
       .call = [](const SyncState& s) { return sync_delete_cloud_item(s, " a/b c.. "); },
       .method = "DELETE",
       .path = "/sync/a%2Fb%20c..",
       .reply = Reply::empty(204),
       .result = "null",
       .events = {{{"source", "sync_delete_cloud_item"}}},
       .operation = "sync_delete"},
      {.name = "PurgeWithACount",
       .call = purge,
       .method = "DELETE",
       .path = "/sync",
       .reply = Reply::json({{"deleted", 12}}),
       .result = R"({"deleted":12})",
       .events = {{{"deleted", 12}, {"source", "sync_purge_all"}}},
       .operation = "sync_purge_all"},
      {.name = "PurgeWithoutACount",
       .call = purge,
       .method = "DELETE",
       .path = "/sync",
       .reply = Reply::json({{"status", "ok"}}),
       .result = R"({"deleted":0})",
       .events = {{{"deleted", 0}, {"source", "sync_purge_all"}}},
       .operation = "sync_purge_all"},
      {.name = "PurgeWithANegativeCount",
       .call = purge,
       .method = "DELETE",
       .path = "/sync",
       .reply = Reply::json({{"deleted", -3}}),
       .result = R"({"deleted":0})",
       .events = {{{"deleted", 0}, {"source", "sync_purge_all"}}},
       .operation = "sync_purge_all"},
      {.name = "PurgeWithAFractionalCount",
       .call = purge,
       .method = "DELETE",
       .path = "/sync",
       .reply = Reply::text(R"({"deleted": 2.5})", 200, "application/json"),
       .result = R"({"deleted":0})",
       .events = {{{"deleted", 0}, {"source", "sync_purge_all"}}},
       .operation = "sync_purge_all"},
  };
}

class SyncCommandTable : public SyncTest, public ::testing::WithParamInterface<CommandCase> {
 protected:
  // The three rows tell apart what the purge may touch: a synced row, a row in error, and a row
  // marked cloud without a sync id.
  void SetUp() override {
    row("c1", "cloud");
    row("e1", "error");
    row(std::nullopt, "cloud");
  }
  // The path is enough to recognise the purge, since the other commands send something longer than
  // "/sync".
  bool is_purge() const { return GetParam().path == "/sync"; }
};

TEST_P(SyncCommandTable, SendsItsRequestAndShapesTheReply) {
  const CommandCase& c = GetParam();
  service_.route(c.method, c.path, c.reply);
  const auto result = c.call(state());
  ASSERT_TRUE(result.ok()) << result.error();
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(json::to_text(result.value()), c.result);

  // Exactly one request: a retry or an extra call would fail here. The assert also guards
  // last_request, which needs one to return.
  ASSERT_EQ(service_.request_count(), 1u);
  const auto request = service_.last_request();
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(request.target, c.path);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.header("x-api-key"), "k");
  EXPECT_EQ(request.header("x-device-id"), "dev");
  EXPECT_EQ(request.header("x-app-version"), "1.2.3");
  EXPECT_FALSE(request.header("x-workflow-id").has_value());
  EXPECT_EQ(events(), c.events);

  // Only the purge brings the local history in line; the others leave it and the pull time alone.
  if (is_purge()) {
    // Only the row that has both a sync id and the status cloud becomes local. The error row and
    // the row without an id stay as they were.
    EXPECT_EQ(sync_statuses(), (Rows{{"c1", "local"}, {"e1", "error"}, {"NULL", "cloud"}}));
    EXPECT_EQ(saved_setting(settings::keys::kSyncLastPullAt), "2026-03-01T12:00:00.500+00:00");
  } else {
    EXPECT_EQ(sync_statuses(), (Rows{{"c1", "cloud"}, {"e1", "error"}, {"NULL", "cloud"}}));
    EXPECT_FALSE(saved_setting(settings::keys::kSyncLastPullAt).has_value());
  }
}

TEST_P(SyncCommandTable, ARefusalLogsItsLineAndChangesNothing) {
  const CommandCase& c = GetParam();
  // The body {"detail":"Not here"} is 21 bytes long, which is the body_len expected in the log
  // line.
  service_.route(c.method, c.path,
                 Reply::json({{"detail", "Not here"}}, 404).with_header("x-request-id", "q-4"));
  LogCapture log;
  const auto result = c.call(state());
  ASSERT_FALSE(result.ok());
  // The error is itself JSON text: the message comes from detail in the body, the request id from
  // the reply's header.
  EXPECT_EQ(result.error(),
            R"({"message":"Not here","request_id":"q-4","status":404,"type":"backend_response"})");
  EXPECT_NE(log.text().find("[ERROR][app_lib::backend] Backend " + c.operation +
                            " failed status=404 Not Found body_len=21"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sync_statuses(), (Rows{{"c1", "cloud"}, {"e1", "error"}, {"NULL", "cloud"}}));
  EXPECT_FALSE(saved_setting(settings::keys::kSyncLastPullAt).has_value());
}

TEST_P(SyncCommandTable, ARequestThatCannotBeSentFails) {
  // The client is replaced in the shared backend after the fixture is set up, so the command has
  // to pick up the current one when it is called.
  ASSERT_TRUE(backend::replace_backend_client(backend_, aimed_client(refused_url())).ok());
  const auto result = GetParam().call(state());
  ASSERT_FALSE(result.ok());
  // Only the type is compared; the rest is printed if the check fails.
  EXPECT_EQ(json::Json::parse(result.error())["type"], "request_error") << result.error();
  EXPECT_TRUE(events().empty());
}

TEST_P(SyncCommandTable, APoisonedLockFailsWithLockAndSendsNothing) {
  poison_backend();
  const auto result = GetParam().call(state());
  ASSERT_FALSE(result.ok());
  // Plain text here, not the JSON object of the other failures, so a caller cannot parse every
  // error as JSON.
  EXPECT_EQ(result.error(), "lock");
  EXPECT_EQ(service_.request_count(), 0u);
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(SyncCommands, SyncCommandTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(SyncTest, RepliesThatCannotBeReadFailWithARequestError) {
  // A single object where a list is expected is an error, unlike a bad entry inside a list, which
  // is just skipped.
  service_.route("GET", "/sync/devices", Reply::json({{"device_id", "d1"}}));
  const auto devices = sync_list_devices(state());
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(json::Json::parse(devices.error())["type"], "request_error");

  row("c1", "cloud");
  // Deleting one item accepts a reply without a body, but the purge needs one to read its count
  // from. Although the status is 200, the local row stays cloud and no event is sent.
  service_.route("DELETE", "/sync", Reply::empty(200));
  const auto purged = sync_purge_all(state());
  ASSERT_FALSE(purged.ok());
  EXPECT_EQ(json::Json::parse(purged.error())["type"], "request_error");
  EXPECT_EQ(sync_statuses(), (Rows{{"c1", "cloud"}}));
  EXPECT_TRUE(events().empty());
}

// An empty segment would make DELETE /sync/, which a lenient server may route as the purge.
TEST_F(SyncTest, ABlankItemIdIsRefusedBeforeAnyRequest) {
  // The last id is a no-break space in UTF-8, so trimming has to know more than the ASCII blanks.
  for (const std::string id : {"", "  \t", "\xC2\xA0"}) {
    const auto result = sync_delete_cloud_item(state(), id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "itemId is required");
  }
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(SyncTest, APurgeWhoseLocalStepFailsReportsIt) {
  row("c1", "cloud");
  // The service accepts the purge, so what fails afterwards is purely local.
  service_.route("DELETE", "/sync", Reply::json({{"deleted", 1}}));
  put_setting(settings::keys::kSyncEnabled, true);  // the store is open when its saves begin to fail
  store_.block_saves();
  const auto result = sync_purge_all(state());
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  // The row is already local when the settings save fails, and it stays so: the command reports
  // the error without undoing that step, and sends no event.
  EXPECT_EQ(sync_statuses(), (Rows{{"c1", "local"}}));
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace vellorand::history::test
