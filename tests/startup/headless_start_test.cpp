// Runs the built program itself: start-up from a temporary profile root to the end of set-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json_io.h"
#include "support/patience.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vellorand {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The program sits beside the tests folder of the build tree.
fs::path program() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vellorand";
}

struct Child {
  pid_t pid = -1;
  fs::path out;
  fs::path err;
};

Child spawn(const std::vector<std::string>& args, const fs::path& cwd, const TempDir& dir) {
  Child child{-1, dir / "stdout.txt", dir / "stderr.txt"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {program().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "is the vellorand target built? " << program();
  return child;
}

int wait_exit(const Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HeadlessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(program())) << "build the vellorand target first: " << program();
    for (const char* name : {"VELLORAND_DEV", "VELLORAND_DEV_SHORTCUTS", "VELLORAND_HOTKEY_VOICE",
                             "VELLORAND_API_KEY", "VELLORAND_DEFAULT_CLIENT_KEY", "VELLORAND_BACKEND_URL",
                             "VELLORAND_STORE_PATH", "VELLORAND_TELEMETRY", "VELLORAND_DEVICE_PLATFORM"}) {
      env_.set(name, std::nullopt);
    }
    env_.set("VELLORAND_LOG_LEVEL", "info");
    fs::create_directories(work_);
  }
  ScopedEnv env_;
  TempDir dir_;
  fs::path root_ = dir_ / "profile";
  fs::path work_ = dir_ / "work";
};

TEST_F(HeadlessStart, CreatesFoldersStoreAndLogThenExits) {
  // The configuration folder of the desktop, which a run on a profile of its own leaves alone.
  env_.set("APPDATA", std::nullopt);
  env_.set("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  // .env in the working folder is read before anything else; the real environment wins over it.
  (void)dir_.write("work/.env", "VELLORAND_HOTKEY_VOICE=ctrl+alt+v\nVELLORAND_LOG_LEVEL=off\n");
  const Child child =
      spawn({"--vellorand-profile-root", root_.string(), "--vellorand-exit-after-setup"}, work_, dir_);
  ASSERT_EQ(wait_exit(child), 0) << TempDir::read(child.err);

  for (const char* folder : {"config", "data", "logs", "data/audio_records"}) {
    EXPECT_TRUE(fs::is_directory(root_ / folder)) << folder;
  }
  const auto store = json::Json::parse(TempDir::read(root_ / "config/vellorand-store.json"));
  EXPECT_EQ(store["history_retention_days"], 30);
  EXPECT_EQ(store["sync_retention_days"], 7);
  EXPECT_EQ(store["device_platform"], "desktop-windows");
  EXPECT_TRUE(store["device_id"].is_string());
  EXPECT_EQ(store["hotkeys"], json::Json({{"ctrl+alt+v", "trigger_voice_transcription"}}));

  const std::string log = TempDir::read(root_ / "logs/Vellorand.log");
  EXPECT_NE(log.find("[INFO][app_lib] Vellorand v2 starting (mock_hardware=false, mock_backend=false, "
                     "log_level=INFO, custom_paths=true)"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find(
          "Runtime storage paths: RuntimeStoragePaths { using_custom_paths: true, profile_root: Some(\"" +
          root_.string() + "\")"),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find(
          "Development identity active (reason=Some(ProfileRoot), identifier=com.vellorand.desktop.dev-"),
      std::string::npos)
      << log;
  EXPECT_NE(TempDir::read(child.out).find("Vellorand v2 starting"), std::string::npos)
      << "records also go to stdout";
  // The windows' places are kept inside the profile too, not under the desktop's configuration.
  EXPECT_TRUE(json::Json::parse(TempDir::read(root_ / "config/.window-state.json")).contains("main"));
  EXPECT_FALSE(fs::exists(dir_ / "xdg"));

  // A second start with the same environment keeps the store as it is.
  const std::string first = TempDir::read(root_ / "config/vellorand-store.json");
  const Child again =
      spawn({"--vellorand-profile-root=" + root_.string(), "--vellorand-exit-after-setup"}, work_, dir_);
  ASSERT_EQ(wait_exit(again), 0);
  EXPECT_EQ(TempDir::read(root_ / "config/vellorand-store.json"), first);
}

TEST_F(HeadlessStart, TelemetryFileIsOpenedAtStartWhenEnabled) {
  env_.set("VELLORAND_TELEMETRY", "1");
  // The log folder of an earlier run: on the very first run it does not exist yet at this step, and
  // the open is left to the first event.
  fs::create_directories(root_ / "logs");
  const Child child =
      spawn({"--vellorand-profile-root", root_.string(), "--vellorand-exit-after-setup"}, work_, dir_);
  ASSERT_EQ(wait_exit(child), 0) << TempDir::read(child.err);
  // Before any dictation: the file exists as soon as start-up has run.
  EXPECT_TRUE(fs::exists(root_ / "logs/vellorand-telemetry.jsonl"));
}

TEST_F(HeadlessStart, AStoreThatCannotBeLoadedStopsSetUpAndIsKept) {
  const auto store = dir_.write("profile/config/vellorand-store.json", "{\"history_enabled\": tr");
  const Child child =
      spawn({"--vellorand-profile-root", root_.string(), "--vellorand-exit-after-setup"}, work_, dir_);
  EXPECT_EQ(wait_exit(child), 1);
  const std::string err = TempDir::read(child.err);
  EXPECT_NE(err.find("Failed to setup app: Failed to parse store " + store.string()), std::string::npos)
      << err;
  EXPECT_EQ(TempDir::read(store), "{\"history_enabled\": tr");
}

TEST_F(HeadlessStart, WithoutTheExitOptionItRunsUntilTerminated) {
  const Child child = spawn({"--vellorand-profile-root", root_.string()}, work_, dir_);
  const auto store = root_ / "config/vellorand-store.json";
  // Set-up has run once the store is written; a program that ended before that is a failure at once.
  const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
  bool ended = false;
  while (!fs::exists(store) && !(ended = waitpid(child.pid, nullptr, WNOHANG) != 0) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ended) << TempDir::read(child.err);
  if (!fs::exists(store)) kill(child.pid, SIGKILL);
  ASSERT_TRUE(fs::exists(store));
  EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "still running after set-up";
  kill(child.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child), 0);
}

}  // namespace
}  // namespace vellorand
