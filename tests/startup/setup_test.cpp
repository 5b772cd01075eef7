// The set-up step over a headless shell and the simulated desktop: what it registers, what it leaves
// alone (the user's clipboard), and what it refuses.
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/linux/folders.h"
#include "platform/linux/host_computer_name.h"
#include "platform/sim/desktop.h"
#include "shell/headless_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::startup {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class SetUpStep : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELLORAND_MOCK_HARDWARE", "1");
    env_.set("VELLORAND_MOCK_BACKEND", std::nullopt);
    env_.set("VELLORAND_SELF_TEST", std::nullopt);
    env_.set("VELLORAND_HOTKEY_VOICE", "ctrl+alt+v");
    env_.set("VELLORAND_HOTKEY_DUAL", std::nullopt);
    env_.set("VELLORAND_HOTKEY_TEXT_ACTION", std::nullopt);
    env_.set("VELLORAND_API_KEY", std::nullopt);
    env_.set("VELLORAND_DEFAULT_CLIENT_KEY", std::nullopt);
    env_.set("VELLORAND_BACKEND_URL", "http://127.0.0.1:9");
    env_.set("VELLORAND_HISTORY_DB_PATH", (dir_ / "data/history.db").string());
    env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);

    auto& paths = context_.inputs.paths;
    paths.using_custom_paths = true;
    paths.config_dir = (dir_ / "config").string();
    paths.data_dir = (dir_ / "data").string();
    paths.log_dir = (dir_ / "logs").string();
    paths.store_path = (dir_ / "config/vellorand-store.json").string();
    paths.history_db_path = (dir_ / "data/history.db").string();
    paths.recordings_dir = (dir_ / "data/audio_records").string();
    paths.api_key_target = "VellorandDesktopApiKey::setup-test";
    context_.inputs.args = {"vellorand"};
    context_.stores = std::make_shared<settings::StorePlugin>();
    context_.platform = platform::desktop_facilities(desktop_);
    context_.platform.credentials = platform::make_memory_credential_store();
    context_.platform.computer_name = std::make_shared<platform::linux_host::HostComputerName>();
    context_.platform.folders = std::make_shared<platform::linux_host::XdgFolders>();
  }

  // Runs the shell's loop with set-up on a thread of its own (the loop's main thread).
  Result<int> start() {
    shell::HeadlessShellOptions o;
    o.serve_ipc = false;
    o.config_dir = dir_ / "config";
    shell_ = std::make_unique<shell::HeadlessShell>(o);
    set_up_ = false;
    loop_ = std::async(std::launch::async, [this] {
      return shell_->run([this](shell::Shell& s) {
        auto done = setup_app(s, context_);
        set_up_ = done.ok();
        return done;
      });
    });
    shell_->wait_until_ready();
    // A failed set-up ends run() at once: its result is the error.
    if (!set_up_) return loop_.get();
    return 0;
  }
  void stop() {
    if (!loop_.valid()) return;
    shell_->exit(0);
    EXPECT_EQ(loop_.get().value(), 0);
  }
  void TearDown() override { stop(); }

  ScopedEnv env_;
  TempDir dir_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_ = std::make_shared<platform::sim::SimDesktop>();
  SetupContext context_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::future<Result<int>> loop_;
  std::atomic<bool> set_up_{false};
};

TEST_F(SetUpStep, RegistersTheStateBuildsTheTrayAndLeavesTheUserClipboardAlone) {
  desktop_->user_copy_text("the user's text");
  dir_.write("config/vellorand-store.json",
             R"({"badge_position_x": 40, "badge_position_y": -20, "start_minimized_to_tray": true})");
  ASSERT_TRUE(start().ok());

  auto app = shell_->state<state::AppState>("test");
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_TRUE(app.value()->mock_hardware);
  EXPECT_EQ(app.value()->app_version, shell_->config().version);
  EXPECT_EQ(**app.value()->hotkeys.lock(),
            (std::map<std::string, std::string>{{"ctrl+alt+v", "trigger_voice_transcription"}}));
  EXPECT_TRUE(shell_->tray().has_value());
  EXPECT_EQ(desktop_->clipboard_text(), "the user's text");
  EXPECT_EQ(shell_->window("badge")->position, (shell::PhysicalPosition{40, -20}));
  EXPECT_FALSE(shell_->window("main")->visible);
  EXPECT_TRUE(fs::exists(dir_ / "data/history.db"));
  const auto store = json::parse_strict(TempDir::read(dir_ / "config/vellorand-store.json"));
  EXPECT_EQ(store["backend_url"], "http://127.0.0.1:9");
  EXPECT_TRUE(store["device_id"].is_string());

  // A second set-up (a second registration) keeps the first state.
  std::promise<Result<void>> again;
  shell_->post([&] { again.set_value(setup_app(*shell_, context_)); });
  ASSERT_TRUE(again.get_future().get().ok());
  EXPECT_EQ(shell_->state<state::AppState>("test").value(), app.value());
}

TEST_F(SetUpStep, AStoreThatCannotBeLoadedEndsSetUpWithoutAState) {
  dir_.write("config/vellorand-store.json", "{\"history_enabled\": tr");
  auto ran = start();
  ASSERT_FALSE(ran.ok());
  EXPECT_NE(ran.error().find("vellorand-store.json"), std::string::npos) << ran.error();
  EXPECT_FALSE(shell_->state<state::AppState>("test").ok());
  EXPECT_EQ(TempDir::read(dir_ / "config/vellorand-store.json"), "{\"history_enabled\": tr");
}

TEST_F(SetUpStep, ATriggerBeforeTheStateIsRegisteredIsDropped) {
  shell::HeadlessShellOptions o;
  o.serve_ipc = false;
  shell::HeadlessShell shell(o);
  std::vector<std::string> dispatched;
  auto trigger = make_trigger_callback(
      shell, commands::make_action_debounce_map(),
      [&](const state::AppHandle&, std::string action) { dispatched.push_back(action); });
  trigger("trigger_voice_transcription");
  EXPECT_TRUE(dispatched.empty());

  ASSERT_TRUE(start().ok());
  auto registered = make_trigger_callback(
      *shell_, commands::make_action_debounce_map(),
      [&](const state::AppHandle&, std::string action) { dispatched.push_back(action); });
  registered("trigger_voice_transcription");
  EXPECT_EQ(dispatched, (std::vector<std::string>{"trigger_voice_transcription"}));
}

}  // namespace
}  // namespace vellorand::startup
