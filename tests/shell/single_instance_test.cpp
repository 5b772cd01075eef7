#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/window_events.h"
#include "shell/headless_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand {
namespace {

using shell::SingleInstance;

// Runs `body` in a child process and returns its exit status; the child never returns into the test.
template <class F>
int in_child_process(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A second start as its own process: 0 when it handed over, 1 when it became the instance itself,
// 2 on error.
int second_start(const std::string& identifier, const std::filesystem::path& runtime_dir) {
  return in_child_process([&] {
    auto acquired = SingleInstance::acquire(
        {identifier, runtime_dir, {"vellorand", "--autostart"}, "/home/someone"}, nullptr);
    if (!acquired.ok()) return 2;
    return acquired.value() ? 1 : 0;
  });
}

template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(SingleInstance, ASecondProcessHandsOverAndTheFirstShowsAndFocusesMain) {
  testing::TempDir runtime;
  shell::HeadlessShellOptions options;
  options.serve_ipc = false;
  options.runtime_dir = runtime.path();
  options.config.identifier = "com.vellorand.desktop.test-handover";
  shell::HeadlessShell shell(options);

  std::thread loop([&] {
    auto result = shell.run([](shell::Shell& s) -> Result<void> {
      auto outcome =
          s.register_single_instance([&s](const std::vector<std::string>& args, const std::string& cwd) {
            lib::on_second_instance(s, args, cwd);
          });
      if (!outcome.ok()) return Err{outcome.error()};
      if (outcome.value() != shell::SingleInstanceOutcome::Primary) return Err{"not the first instance"};
      (void)s.hide("main");
      return {};
    });
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  });
  shell.wait_until_ready();
  shell.user_minimize("main");
  ASSERT_FALSE(shell.window("main")->visible);

  EXPECT_EQ(second_start(options.config.identifier, runtime.path()), 0);
  EXPECT_TRUE(eventually([&] {
    auto main = shell.window("main").value();
    return main.visible && main.focused && !main.minimized;
  }));
  // The second process opened nothing of its own: still the same two windows.
  EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "badge"}));
  EXPECT_EQ(shell.plugin_names(), std::vector<std::string>{"single-instance"});

  shell.exit(0);
  loop.join();
}

TEST(SingleInstance, TheRunningInstanceReceivesTheLaterStartsArguments) {
  testing::TempDir runtime;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> args;
  std::string cwd;
  auto first =
      SingleInstance::acquire({"com.vellorand.desktop.test-args", runtime.path(), {"vellorand"}, "/"},
                              [&](const std::vector<std::string>& a, const std::string& c) {
                                std::lock_guard lock(mutex);
                                args = a;
                                cwd = c;
                                arrived.notify_all();
                              });
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);

  EXPECT_EQ(second_start("com.vellorand.desktop.test-args", runtime.path()), 0);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !args.empty(); }));
  EXPECT_EQ(args, (std::vector<std::string>{"vellorand", "--autostart"}));
  EXPECT_EQ(cwd, "/home/someone");
}

TEST(SingleInstance, InstancesAreKeyedByTheIdentifier) {
  testing::TempDir runtime;
  auto normal = SingleInstance::acquire({"com.vellorand.desktop", runtime.path(), {}, ""}, nullptr);
  ASSERT_TRUE(normal.ok());
  ASSERT_NE(normal.value(), nullptr);
  // A development identity runs beside the normal one.
  EXPECT_EQ(second_start("com.vellorand.desktop.dev", runtime.path()), 1);
  EXPECT_EQ(second_start("com.vellorand.desktop", runtime.path()), 0);
}

TEST(SingleInstance, AnInstanceThatEndedLeavesNothingThatBlocksTheNextStart) {
  testing::TempDir runtime;
  const std::string id = "com.vellorand.desktop.test-stale";
  {
    auto first = SingleInstance::acquire({id, runtime.path(), {}, ""}, nullptr);
    ASSERT_TRUE(first.ok());
    ASSERT_NE(first.value(), nullptr);
  }
  EXPECT_EQ(second_start(id, runtime.path()), 1);

  // A crashed instance leaves its socket file behind, nobody listening and the lock free.
  const auto socket_path = runtime.path() / (id + ".sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket_path));

  auto next = SingleInstance::acquire({id, runtime.path(), {}, ""}, nullptr);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next.value(), nullptr);
}

TEST(SingleInstance, AFolderOpenToOtherUsersIsNotUsed) {
  testing::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::all);
  // With XDG_RUNTIME_DIR pointing at an open folder, the private per-user fallback is taken instead.
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto dir = shell::default_runtime_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_NE(dir.value(), runtime.path());
  auto st = std::filesystem::status(dir.value());
  EXPECT_EQ(st.permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

}  // namespace
}  // namespace vellorand
