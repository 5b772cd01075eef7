// The Linux opener against a stand-in xdg-open put first on PATH: arguments arrive whole (no shell), a
// chatty helper cannot block it, its exit code comes back, and one that keeps running is left behind in
// time and reaped later.
#include "platform/linux/xdg_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/patience.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/system_commands.h"

namespace vellorand::platform::linux_host {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class XdgOpenerTest : public ::testing::Test {
 protected:
  // Installs the stand-in; it may read $OUT (a file for its arguments) and $PIDFILE.
  void stand_in(const std::string& body) {
    const auto script = dir_.write("bin/xdg-open", "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    path_.set("PATH", (dir_ / "bin").string() + ":" + std::string(std::getenv("PATH")));
    path_.set("OUT", (dir_ / "args").string());
    path_.set("PIDFILE", (dir_ / "pid").string());
  }
  std::string received() const { return TempDir::read(dir_ / "args"); }

  // The stand-in's pid once it wrote it.
  pid_t wait_for_pid() const {
    for (const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
         std::chrono::steady_clock::now() < give_up;) {
      std::ifstream in(dir_ / "pid");
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  // True once no process (not even a zombie) has the pid.
  static bool gone(pid_t pid) {
    for (const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
         std::chrono::steady_clock::now() < give_up;) {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempDir dir_;
  ScopedEnv path_;
};

TEST_F(XdgOpenerTest, ArgumentsArriveWholeWithoutAShell) {
  stand_in(R"(printf '%s|%s' "$#" "$1" > "$OUT")");
  XdgOpener opener;
  const std::string url =
      "https://example.org/a b?q=\"x\"&r='y' $(touch " + (dir_ / "pwned").string() + ") `id`;";
  auto opened = opener.open_url(url);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value().exit_code, 0);
  EXPECT_EQ(received(), "1|" + url);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));

  // Paths go absolute: an argument never starts with "-"; a reveal opens the containing folder.
  const auto cwd = fs::current_path();
  ASSERT_TRUE(opener.open_folder("-rf").ok());
  EXPECT_EQ(received(), "1|" + (cwd / "-rf").string());
  ASSERT_TRUE(opener.reveal(dir_ / "logs" / "client.log").ok());
  EXPECT_EQ(received(), "1|" + (dir_ / "logs").string());
}

TEST_F(XdgOpenerTest, BothPipesAreDrainedAndTheExitCodeComesBack) {
  stand_in("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 4");
  XdgOpener opener;
  auto opened = opener.open_url("https://example.org");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().exit_code, 4);
  EXPECT_EQ(system::open_external_url(opener, "https://example.org").error(),
            "Failed to open URL (exit status: exit code: 4)");
}

TEST_F(XdgOpenerTest, AHelperStillRunningAtTheLimitIsLeftAndReapedLater) {
  stand_in(R"(echo $$ > "$PIDFILE"; exec sleep 600)");
  XdgOpener opener({.wait_limit = std::chrono::milliseconds(50)});
  const auto started = std::chrono::steady_clock::now();
  auto opened = opener.open_url("https://example.org");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().exit_code, std::nullopt) << "handed over counts as opened";
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience) << "did not wait for it";
  const pid_t pid = wait_for_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(gone(pid)) << "no zombie left";
}

TEST_F(XdgOpenerTest, OpenFileWaitsOnlyForTheStart) {
  stand_in(R"(echo $$ > "$PIDFILE"; printf '%s' "$1" > "$OUT"; exec sleep 60)");
  XdgOpener opener({.wait_limit = std::chrono::milliseconds(60000)});
  const auto file = dir_.write("take.ogg", "OggS");
  ASSERT_TRUE(opener.open_file(file).ok());
  const pid_t pid = wait_for_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(gone(pid));
}

TEST_F(XdgOpenerTest, AMissingProgramIsAStartFailure) {
  XdgOpener opener({.program = "vellorand-no-such-opener"});
  auto opened = opener.open_url("https://example.org");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, kErrorFileNotFound);
  EXPECT_FALSE(opener.open_file("/tmp/x.ogg").ok());
  EXPECT_EQ(system::open_external_url(opener, "https://example.org").error(),
            "Failed to launch URL: " + opened.error().message);
}

}  // namespace
}  // namespace vellorand::platform::linux_host
