// The page's sync commands through the dispatcher as start-up fills it, against the dev service: they
// answer in the page's shapes, and with the mock back-end on they send nothing to the service.
#include <gtest/gtest.h>

#include "dictation/workflow_fixture.h"
#include "support/call.h"
#include "support/command_registry.h"

namespace vellorand::workflow_testing {
namespace {

class SyncCommandsWithTheMockBackEnd : public WorkflowFixture {
 protected:
  void SetUp() override {
    mock_backend = true;
    WorkflowFixture::SetUp();
  }
};

TEST_F(SyncCommandsWithTheMockBackEnd, SendNothingAndLeaveTheHistoryAlone) {
  vellorand::testing::CommandRegistry registry;
  ASSERT_TRUE(registry.shell().manage<state::AppState>(app));
  registry.shell().set_invoke_handler(
      [&registry](shell::Invocation& invocation) { return registry.dispatcher().invoke(invocation); });
  set_store("sync_enabled", true);
  service.clear_requests();
  auto call = [&](const std::string& command, json::Json args = json::Json::object()) {
    return vellorand::testing::call(registry.shell(), command, std::move(args));
  };

  const std::vector<std::pair<std::string, json::Json>> cases{
      {"sync_pull", 0},
      {"sync_list_devices", json::Json::array()},
      {"sync_delete_cloud_item", nullptr},
      {"sync_purge_all", {{"deleted", 0}}},
  };
  for (const auto& [command, expected] : cases) {
    const auto answer = call(
        command, command == "sync_delete_cloud_item" ? json::Json{{"itemId", "a1"}} : json::Json::object());
    ASSERT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, expected) << command;
  }
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(events->payloads("history_updated").empty());
}

}  // namespace
}  // namespace vellorand::workflow_testing
