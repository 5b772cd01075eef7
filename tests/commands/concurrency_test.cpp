#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/dispatcher.h"
#include "support/call.h"
#include "support/patience.h"

namespace vellorand {
namespace {

using commands::CommandArgs;
using commands::CommandContext;
using commands::CommandResult;
using json::Json;
using json::OrderedJson;

// A gate a body waits at; bounded so a broken overlap fails the test instead of hanging it.
class Gate {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++arrived_;
    changed_.notify_all();
  }
  bool wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kPatience, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_open() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kPatience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// The shell's event loop on a thread of its own, which is then the main thread.
class DispatcherConcurrencyTest : public ::testing::Test {
 protected:
  DispatcherConcurrencyTest() : shell(testing::quiet_shell()), dispatcher(shell, tasks) {}

  void start() {
    loop = std::thread([this] {
      auto result = shell.run([this](shell::Shell& s) -> Result<void> {
        main_thread = std::this_thread::get_id();
        s.set_invoke_handler([this](shell::Invocation& inv) { return dispatcher.invoke(inv); });
        return {};
      });
      EXPECT_TRUE(result.ok());
    });
    shell.wait_until_ready();
  }

  ~DispatcherConcurrencyTest() override {
    shell.exit(0);
    if (loop.joinable()) loop.join();
    tasks.shutdown();  // commands still running end before the shell goes
  }

  // What the bridge does with a call: hand it to the main thread.
  std::future<testing::Answer> submit(const std::string& command, Json args) {
    auto [inv, future] = testing::make_call(command, json::parse_strict(args.dump()));
    auto call = std::make_shared<shell::Invocation>(std::move(inv));
    EXPECT_TRUE(shell.post([this, call] { shell.route(std::move(*call)); }));
    return std::move(future);
  }

  TaskRuntime tasks{TaskRuntime::default_sizes()};
  shell::HeadlessShell shell;
  commands::Dispatcher dispatcher;
  std::thread loop;
  std::thread::id main_thread;
};

// Off the main thread, which carries the pages' messages and must never wait behind a command; the window
// commands, quick and needing it, run there.
TEST_F(DispatcherConcurrencyTest, SyncCommandsRunOneAtATimeInArrivalOrderOffTheMainThread) {
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::atomic<bool> on_main{false};
  std::atomic<bool> window_off_main{false};
  ASSERT_TRUE(dispatcher
                  .register_command("clipboard_copy",
                                    [&](const CommandContext&, const CommandArgs& args) -> CommandResult {
                                      int now = ++running;
                                      most_running = std::max(most_running.load(), now);
                                      if (std::this_thread::get_id() == main_thread) on_main = true;
                                      {
                                        std::lock_guard lock(mutex);
                                        order.push_back(args.string("text"));
                                      }
                                      std::this_thread::yield();
                                      --running;
                                      return OrderedJson(nullptr);
                                    })
                  .ok());
  ASSERT_TRUE(dispatcher
                  .register_command("set_badge_visible",
                                    [&](const CommandContext&, const CommandArgs&) -> CommandResult {
                                      if (std::this_thread::get_id() != main_thread) window_off_main = true;
                                      return OrderedJson(nullptr);
                                    })
                  .ok());
  start();

  // Two producers, like two pages; each call's position in the loop's queue is its arrival.
  std::vector<std::string> expected;
  std::mutex arrival_mutex;
  std::vector<std::future<testing::Answer>> answers;
  auto produce = [&](const std::string& prefix) {
    for (int i = 0; i < 100; ++i) {
      std::lock_guard lock(arrival_mutex);
      const std::string text = prefix + std::to_string(i);
      expected.push_back(text);
      answers.push_back(submit("clipboard_copy", {{"text", text}}));
      if (i % 10 == 0) answers.push_back(submit("set_badge_visible", {{"visible", true}}));
    }
  };
  std::thread a(produce, "a");
  std::thread b(produce, "b");
  a.join();
  b.join();
  for (auto& f : answers) EXPECT_TRUE(testing::wait(f).ok);

  std::lock_guard lock(mutex);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_running.load(), 1);
  EXPECT_FALSE(on_main.load());
  EXPECT_FALSE(window_off_main.load());
}

TEST_F(DispatcherConcurrencyTest, AsyncCommandsOverlapAndDoNotHoldBackLaterSyncCommands) {
  Gate both_running;
  Gate release;
  std::atomic<bool> async_on_main{false};
  ASSERT_TRUE(dispatcher
                  .register_command("backend_get_version",
                                    [&](const CommandContext&, const CommandArgs&) -> CommandResult {
                                      if (std::this_thread::get_id() == main_thread) async_on_main = true;
                                      both_running.arrive();
                                      // Each waits for the other: both finish only if they run at once.
                                      if (!both_running.wait_for_arrivals(2)) return Err{"no overlap"};
                                      if (!release.wait_open()) return Err{"never released"};
                                      return OrderedJson{{"version", "1.0"}};
                                    })
                  .ok());
  ASSERT_TRUE(dispatcher
                  .register_command("get_speechmike_status",
                                    [](const CommandContext&, const CommandArgs&) -> CommandResult {
                                      return OrderedJson(true);
                                    })
                  .ok());
  start();

  auto first = submit("backend_get_version", Json::object());
  auto second = submit("backend_get_version", Json::object());
  ASSERT_TRUE(both_running.wait_for_arrivals(2));

  // Both async calls are still running; a sync call behind them is answered meanwhile.
  auto sync = submit("get_speechmike_status", Json::object());
  auto sync_answer = testing::wait(sync);
  EXPECT_TRUE(sync_answer.ok);
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release.open();
  for (auto* f : {&first, &second}) {
    auto answer = testing::wait(*f);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(json::to_text(answer.value), R"({"version":"1.0"})");
  }
  EXPECT_FALSE(async_on_main.load());
}

TEST_F(DispatcherConcurrencyTest, AsyncArgumentErrorsAreAnsweredFromTheTask) {
  std::atomic<int> ran{0};
  ASSERT_TRUE(dispatcher
                  .register_command("backend_delete_dictation_macro",
                                    [&](const CommandContext&, const CommandArgs&) -> CommandResult {
                                      ++ran;
                                      return OrderedJson(nullptr);
                                    })
                  .ok());
  start();
  auto answer = submit("backend_delete_dictation_macro", {{"macroId", 4.2}});
  auto got = testing::wait(answer);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value,
            OrderedJson("invalid args `macroId` for command `backend_delete_dictation_macro`: invalid "
                        "type: floating point `4.2`, expected i64"));
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(DispatcherConcurrencyTest, CallsStillQueuedWhenTheLoopEndsAreRejectedNotLost) {
  Gate entered;
  Gate release;
  std::atomic<int> ran{0};
  ASSERT_TRUE(dispatcher
                  .register_command("clipboard_paste",
                                    [&](const CommandContext&, const CommandArgs&) -> CommandResult {
                                      ++ran;
                                      return OrderedJson("text");
                                    })
                  .ok());
  start();
  // The loop busy with something of its own (a modal dialog, say) while a call waits in its queue.
  ASSERT_TRUE(shell.post([&] {
    entered.arrive();
    release.wait_open();
  }));
  ASSERT_TRUE(entered.wait_for_arrivals(1));
  auto queued = submit("clipboard_paste", Json::object());
  shell.exit(0);
  release.open();
  auto dropped = testing::wait(queued);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, OrderedJson("the call was dropped before it was answered"));
  EXPECT_EQ(ran.load(), 0);
}

TEST(DispatcherLanes, RecordingCommandsRunWhileTheServiceLaneIsFull) {
  TaskRuntime runtime({.recording_lane = 1, .service_lane = 1, .network_waits = 0, .blocking = 1});
  shell::HeadlessShell shell(testing::quiet_shell());
  commands::Dispatcher dispatcher(shell, runtime);
  Gate busy;
  Gate release;
  auto blocking_body = [&](const CommandContext&, const CommandArgs&) -> CommandResult {
    busy.arrive();
    if (!release.wait_open()) return Err{"never released"};
    return OrderedJson("service");
  };
  auto quick_body = [](const CommandContext& context, const CommandArgs&) -> CommandResult {
    return OrderedJson(std::string(context.command));
  };
  ASSERT_TRUE(dispatcher.register_command("backend_health_check", blocking_body).ok());
  const char* recording_commands[] = {"start_recording_workflow",  "stop_recording_workflow",
                                      "start_voice_transcription", "stop_voice_transcription",
                                      "stop_active_recording",     "trigger_text_action"};
  for (const char* name : recording_commands) ASSERT_TRUE(dispatcher.register_command(name, quick_body).ok());

  auto invoke = [&](const std::string& command) {
    auto [inv, future] = testing::make_call(command, Json::object());
    EXPECT_TRUE(dispatcher.invoke(inv));
    return std::move(future);
  };
  auto held = invoke("backend_health_check");
  ASSERT_TRUE(busy.wait_for_arrivals(1));
  auto queued = invoke("backend_health_check");  // the service lane is full: this one waits its turn
  for (const char* name : recording_commands) {
    auto answer = invoke(name);
    const auto got = testing::wait(answer);
    EXPECT_TRUE(got.ok) << name;
    EXPECT_EQ(got.value, OrderedJson(name));
  }
  release.open();
  EXPECT_TRUE(testing::wait(held).ok);
  EXPECT_TRUE(testing::wait(queued).ok);
  runtime.shutdown();
}

}  // namespace
}  // namespace vellorand
