#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ported/handover_inbox.h"
#include "shell/headless_shell.h"
#include "startup/window_events.h"
#include "support/patience.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand {
namespace {

using shell::SingleInstance;

// A later start of the program, as a process of its own: this test program run again, which plays
// the start from its static initialisation (before any test runs) when these variables are set.
constexpr const char* kSecondStartId = "VELLORAND_TEST_SECOND_START_ID";
constexpr const char* kSecondStartDir = "VELLORAND_TEST_SECOND_START_DIR";

// Exit status of the second start: 0 when it handed over, 1 when it became the instance itself,
// 2 on error.
[[maybe_unused]] const int kSecondStartRole = [] {
  const char* id = std::getenv(kSecondStartId);
  const char* dir = std::getenv(kSecondStartDir);
  if (id == nullptr || dir == nullptr) return 0;
  auto acquired = SingleInstance::acquire(
      {id, std::filesystem::path(dir), {"vellorand", "--autostart"}, "/home/someone"}, nullptr);
  std::_Exit(!acquired.ok() ? 2 : acquired.value() ? 1 : 0);
}();

int second_start(const std::string& identifier, const std::filesystem::path& runtime_dir) {
  std::vector<std::string> env_text = {std::string(kSecondStartId) + "=" + identifier,
                                       std::string(kSecondStartDir) + "=" + runtime_dir.string()};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 3;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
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
            startup::on_second_instance(s, args, cwd);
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
  testing::HandOverInbox inbox;
  auto first = SingleInstance::acquire(
      {"com.vellorand.desktop.test-args", runtime.path(), {"vellorand"}, "/"}, inbox.handler());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);

  EXPECT_EQ(second_start("com.vellorand.desktop.test-args", runtime.path()), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.args(), (std::vector<std::string>{"vellorand", "--autostart"}));
  EXPECT_EQ(inbox.cwd(), "/home/someone");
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
  // The second start finds nobody, becomes the instance and ends without cleaning up, as a crash
  // would: its socket file stays behind with nobody listening.
  EXPECT_EQ(second_start(id, runtime.path()), 1);
  ASSERT_TRUE(std::filesystem::exists(runtime.path() / (id + ".sock")));

  auto next = SingleInstance::acquire({id, runtime.path(), {}, ""}, nullptr);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next.value(), nullptr);
  EXPECT_EQ(second_start(id, runtime.path()), 0);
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
