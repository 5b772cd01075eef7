// The page's sync commands through the dispatcher as start-up fills it, against the dev service: they
// answer in the page's shapes, and reach the service even with the mock back-end on.
#include <gtest/gtest.h>

#include "dispatcher/call.h"
#include "support/command_registry.h"
#include "workflow/workflow_fixture.h"

namespace vellorand::workflow_testing {
namespace {

// With the mock back-end switched on, the sync commands are called through the dispatcher, and the
// test checks their replies, the requests that reached the service and the events they raised. The
// flag is set before the base SetUp, so the fixture is built with it already on.
class SyncCommandsWithTheMockBackEnd : public WorkflowFixture {
 protected:
  void SetUp() override {
    mock_backend = true;
    WorkflowFixture::SetUp();
  }
};

TEST_F(SyncCommandsWithTheMockBackEnd, StillSendTheirRequests) {
  vellorand::testing::CommandRegistry registry;
  ASSERT_TRUE(registry.shell().manage<state::AppState>(app));
  // The handler holds the registry by reference, so the registry must outlive every call made
  // through its shell.
  registry.shell().set_invoke_handler(
      [&registry](shell::Invocation& invocation) { return registry.dispatcher().invoke(invocation); });
  // Requests recorded during set-up are dropped, so the list compared below holds only those of
  // the four commands.
  service.clear_requests();
  auto call = [&](const std::string& command, json::Json args = json::Json::object()) {
    return vellorand::testing::call(registry.shell(), command, std::move(args));
  };

  const auto pulled = call("sync_pull");
  ASSERT_TRUE(pulled.ok) << pulled.value.dump();
  EXPECT_EQ(pulled.value, 0);
  const auto devices = call("sync_list_devices");
  ASSERT_TRUE(devices.ok) << devices.value.dump();
  EXPECT_TRUE(devices.value.is_array());
  const auto deleted = call("sync_delete_cloud_item", {{"itemId", "unknown"}});
  ASSERT_FALSE(deleted.ok);
  // The failure value is a string that itself contains JSON, so it is parsed before its status is
  // read.
  EXPECT_EQ(json::Json::parse(deleted.value.get<std::string>())["status"], 404);
  const auto purged = call("sync_purge_all");
  ASSERT_TRUE(purged.ok) << purged.value.dump();
  EXPECT_EQ(purged.value, (json::OrderedJson{{"deleted", 0}}));

  std::vector<std::string> sent;
  for (const auto& request : service.requests()) sent.push_back(request.method + " " + request.path);
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /sync/list", "GET /sync/devices", "DELETE /sync/unknown",
                                            "DELETE /sync"}));
  // A pull that brings in 0 items and a purge that deletes 0 still announce an update, but the
  // failed delete adds no event.
  EXPECT_EQ(
      events->named("history_updated"),
      (std::vector<json::Json>{{{"source", "sync_pull"}}, {{"deleted", 0}, {"source", "sync_purge_all"}}}));
}

}  // namespace
}  // namespace vellorand::workflow_testing
