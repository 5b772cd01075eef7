// Service requests held open by a stalled service hold back neither a recording's start and stop nor
// another service command: the commands run through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include "base/tasks.h"
#include "commands/dispatcher.h"
#include "commands/register_commands.h"
#include "dictation/workflow_fixture.h"
#include "support/call.h"
#include "support/command_registry.h"
#include "support/patience.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;
using fake_service::Reply;

class NoStarvedCommands : public WorkflowFixture {
 protected:
  // Set in the constructor because GoogleTest runs it before `SetUp`.
  NoStarvedCommands() { mock_hardware = true; }

  // A helper that returns nothing, as `ASSERT_TRUE` requires. A failed assertion leaves just this
  // function, and the test itself goes on.
  void register_all(commands::Dispatcher& dispatcher) {
    auto registered = commands::register_commands(
        dispatcher, commands::CommandEnvironment{.stores = std::make_shared<settings::StorePlugin>(),
                                                 .platform = platform::make_host_platform(desktop),
                                                 .paths = testing::storage_paths_in(dir / "profile")});
    ASSERT_TRUE(registered.ok()) << registered.error();
  }

  // Hands the call to the dispatcher as the main thread does; the answer comes from its task.
  std::future<testing::Answer> call(commands::Dispatcher& dispatcher, const std::string& command,
                                    json::Json args = json::Json::object()) {
    // The arguments are turned into text and parsed again strictly, so the command receives what a
    // JSON message would carry.
    auto [invocation, answer] = testing::make_call(command, json::parse_strict(args.dump()));
    EXPECT_TRUE(dispatcher.invoke(invocation)) << command;
    return std::move(answer);
  }

  // Drives the fixture until the answer arrives, for commands that need its help to finish. The
  // second check covers a drive that ended without an answer: it gives a failed answer instead of
  // blocking in `get()`. The future can be read once, since `get()` leaves it empty.
  testing::Answer drive_answer(std::future<testing::Answer>& answer) {
    drive_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
    return answer.wait_for(0s) == std::future_status::ready ? answer.get()
                                                            : testing::Answer{false, "no answer"};
  }
};

TEST_F(NoStarvedCommands, HeldServiceRequestsHoldBackNeitherARecordingNorAnotherServiceCommand) {
  // With a lane of two, three health checks are one more than it can run at once. If a waiting
  // request kept its place, the third would not reach the service and the wait for three held
  // requests would fail.
  constexpr std::size_t kServiceLaneCap = 2;
  TaskRuntime runtime(
      {.recording_lane = 2, .service_lane = kServiceLaneCap, .network_waits = 8, .blocking = 8});
  shell::HeadlessShell shell(testing::quiet_shell());
  shell.manage<state::AppState>(app);
  commands::Dispatcher dispatcher(shell, runtime);
  register_all(dispatcher);

  fake_service::HeldReplies stalled;
  // Just the health route is stalled. The upload of the recording goes to the same service and
  // must still be answered.
  service.route("GET", "/health", stalled.answer(Reply::json({{"status", "ok"}})));
  // A second service, so that the version request has somewhere to go that is not stalled.
  fake_service::FakeService other;
  other.route("GET", "/version", Reply::json({{"version", "2.0.0"}}));

  std::vector<std::future<testing::Answer>> checks;
  for (std::size_t i = 0; i < kServiceLaneCap + 1; ++i)
    checks.push_back(call(dispatcher, "backend_health_check"));
  // More requests in flight than the lane runs tasks at once: waiting on the service takes no place.
  ASSERT_TRUE(stalled.wait_for_held(kServiceLaneCap + 1, testing::kPatience));

  // The same command starts and stops the recording, depending on whether one is active. Both
  // calls run while the three checks are still held.
  auto started = call(dispatcher, "toggle_voice_transcription_for_profile", {{"profileId", 4}});
  const auto start_answer = drive_answer(started);
  ASSERT_TRUE(start_answer.ok) << start_answer.value.dump();
  const auto states = events->payloads("recording_state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["state"], "recording");
  record_for(1s);
  auto stopped = call(dispatcher, "toggle_voice_transcription_for_profile", {{"profileId", 4}});
  const auto stop_answer = drive_answer(stopped);
  EXPECT_TRUE(stop_answer.ok) << stop_answer.value.dump();
  // One upload arrived, so the stop went all the way to the service and did more than end the
  // capture.
  EXPECT_EQ(uploads(), 1u);

  auto version = call(dispatcher, "backend_get_version_for_url", {{"baseUrl", other.base_url()}});
  const auto version_answer = testing::wait(version);
  ASSERT_TRUE(version_answer.ok) << version_answer.value.dump();
  EXPECT_EQ(version_answer.value["version"], "2.0.0");

  // Without this check the test could pass merely because the stall had ended early.
  EXPECT_EQ(stalled.held(), kServiceLaneCap + 1);  // still held all along
  stalled.release();
  // The held requests were delayed, not lost: after the release each check gets its normal answer.
  for (auto& check : checks) {
    const auto answer = testing::wait(check);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["status"], "ok");
  }
  // Stops the tasks while the dispatcher, the shell and both services still exist. At the end of
  // the scope those are destroyed before the runtime, because they were declared after it.
  runtime.shutdown();
}

}  // namespace
}  // namespace vellorand::workflow_testing
