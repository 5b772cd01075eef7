// Set-up with the program's trigger sources over the simulated desktop's hooks: the hook thread runs
// for real, typed keys reach the shared trigger callback, and a hook that cannot be installed is only
// logged.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/folders.h"
#include "platform/linux/host_computer_name.h"
#include "platform/sim/desktop.h"
#include "shell/headless_shell.h"
#include "speechmike/fake_hid.h"
#include "startup/setup.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::startup {
namespace {

using platform::InputEvent;
using platform::Key;
using Kind = platform::InputEvent::Kind;

class HotkeySetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VELLORAND_MOCK_BACKEND", "VELLORAND_SELF_TEST", "VELLORAND_HOTKEY_VOICE",
                             "VELLORAND_HOTKEY_DUAL", "VELLORAND_HOTKEY_TEXT_ACTION", "VELLORAND_API_KEY",
                             "VELLORAND_DEFAULT_CLIENT_KEY", "VELLORAND_HISTORY_DISABLE"}) {
      env_.set(name, std::nullopt);
    }
    env_.set("VELLORAND_MOCK_HARDWARE", "1");
    env_.set("VELLORAND_BACKEND_URL", "http://127.0.0.1:9");
    env_.set("VELLORAND_HISTORY_DB_PATH", (dir_ / "data/history.db").string());
    auto& paths = context_.inputs.paths;
    paths.using_custom_paths = true;
    paths.config_dir = (dir_ / "config").string();
    paths.data_dir = (dir_ / "data").string();
    paths.store_path = (dir_ / "config/vellorand-store.json").string();
    paths.history_db_path = (dir_ / "data/history.db").string();
    paths.api_key_target = "VellorandDesktopApiKey::hotkey-setup-test";
    context_.inputs.args = {"vellorand"};
    context_.inputs.dev.global_shortcuts = true;
    context_.stores = std::make_shared<settings::StorePlugin>();
    context_.platform = platform::desktop_facilities(desktop_);
    context_.platform.credentials = platform::make_memory_credential_store();
    context_.platform.computer_name = std::make_shared<platform::linux_host::HostComputerName>();
    context_.platform.folders = std::make_shared<platform::linux_host::XdgFolders>();
    context_.tasks = &tasks_;
    context_.clock = &clock_;
    context_.triggers = std::make_shared<DesktopTriggerSources>(
        hotkeys_, desktop_, std::make_shared<speechmike::testing::FakeHid>(), nullptr, clock_);
    context_.spawn_dispatch = [this](const state::AppHandle&, std::string action) {
      std::lock_guard lock(mutex_);
      dispatched_.push_back(std::move(action));
    };
  }

  Result<void> start() {
    shell::HeadlessShellOptions o;
    o.serve_ipc = false;
    o.config_dir = dir_ / "config";
    shell_ = std::make_unique<shell::HeadlessShell>(o);
    std::promise<Result<void>> done;
    loop_ = std::async(std::launch::async, [this, &done] {
      return shell_->run([&](shell::Shell& s) {
        auto result = setup_app(s, context_);
        done.set_value(result);
        return result;
      });
    });
    return done.get_future().get();
  }

  void TearDown() override {
    desktop_->stop_hook();
    if (!loop_.valid()) return;
    stop_speechmike_listener();
    shell_->exit(0);
    (void)loop_.get();
    tasks_.shutdown();
  }

  // The SpeechMike listener sleeps on the fixture's clock: it is stopped and joined before the clock goes.
  void stop_speechmike_listener() {
    auto app = shell_->state<state::AppState>("test");
    if (!app.ok()) return;
    app.value()->speechmike_stop->store(true);
    auto thread = app.value()->speechmike_thread.lock();
    if (!thread.ok() || !thread.value()->has_value() || !(*thread.value())->joinable()) return;
    std::atomic<bool> joined{false};
    std::thread waker([&] {
      while (!joined.load()) {
        clock_.advance(std::chrono::milliseconds(100));
        std::this_thread::yield();
      }
    });
    (*thread.value())->join();
    joined.store(true);
    waker.join();
  }

  void type(Kind kind, Key key) {
    desktop_->user_hook_event(InputEvent{kind, key, 0, false});
    desktop_->wait_hook_idle();
  }

  std::vector<std::string> dispatched() {
    std::lock_guard lock(mutex_);
    return dispatched_;
  }

  TaskRuntime tasks_{TaskRuntime::default_sizes()};
  testing::ScopedEnv env_;
  testing::TempDir dir_;
  // Never destroyed: the listener of a discarded second set-up keeps sleeping on it.
  static FakeClock& shared_clock() {
    static auto* clock = new FakeClock();
    return *clock;
  }
  FakeClock& clock_ = shared_clock();
  std::shared_ptr<platform::sim::SimDesktop> desktop_ = std::make_shared<platform::sim::SimDesktop>();
  std::shared_ptr<win_hotkeys::HotkeyState> hotkeys_ = std::make_shared<win_hotkeys::HotkeyState>();
  SetupContext context_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::future<Result<int>> loop_;
  std::mutex mutex_;
  std::vector<std::string> dispatched_;
};

TEST_F(HotkeySetUp, AStoredHotkeyTypedOnTheDesktopStartsADictation) {
  dir_.write(
      "config/vellorand-store.json",
      R"({"hotkeys": {"ctrl+alt+V": "trigger_voice_transcription", "ctrl+Space": "dual_transcription_reconcile"},
                 "double_tap_profile_map": {"shift": 8}})");
  ASSERT_TRUE(start().ok());
  // The hooks are in once the thread has reached its message loop; events before that pass unseen.
  while (!desktop_->hook_running()) std::this_thread::yield();
  auto main_page = shell_->hub().subscribe("main");

  type(Kind::KeyPress, Key::ControlLeft);
  type(Kind::KeyPress, Key::Alt);
  type(Kind::KeyPress, Key::V);
  EXPECT_EQ(dispatched(), std::vector<std::string>{"trigger_voice_transcription"});
  bool emitted = false;
  while (auto message = main_page->next(std::chrono::milliseconds(0))) {
    emitted = emitted ||
              (message->event == "hotkey_triggered" && message->payload == "trigger_voice_transcription");
  }
  EXPECT_TRUE(emitted);

  // The shared callback's debounce: the same action again at once is dropped, later it passes. The page
  // hears only of what was dispatched, not of every press.
  for (int press = 0; press < 20; ++press) {
    type(Kind::KeyRelease, Key::V);
    type(Kind::KeyPress, Key::V);
  }
  EXPECT_EQ(dispatched().size(), 1u);
  clock_.advance(std::chrono::milliseconds(300));
  type(Kind::KeyRelease, Key::V);
  type(Kind::KeyPress, Key::V);
  EXPECT_EQ(dispatched().size(), 2u);
  std::size_t announced = 0;
  while (auto message = main_page->next(std::chrono::milliseconds(0))) {
    announced += message->event == "hotkey_triggered" ? 1 : 0;
  }
  EXPECT_EQ(announced, 1u) << "the second dispatch only: the first was read above";

  // The stored double-tap map: Shift tapped twice.
  type(Kind::KeyRelease, Key::V);
  type(Kind::KeyRelease, Key::Alt);
  type(Kind::KeyRelease, Key::ControlLeft);
  for (int tap = 0; tap < 2; ++tap) {
    type(Kind::KeyPress, Key::ShiftRight);
    type(Kind::KeyRelease, Key::ShiftRight);
  }
  EXPECT_EQ(dispatched().back(), "profile:8");

  // A second set-up neither starts a second hook thread nor loses the first; the SpeechMike state the
  // registered application state reads stays the one its listener runs on, so later action maps reach it.
  const auto first_speechmike = context_.triggers->speechmike_state();
  std::promise<Result<void>> again;
  shell_->post([&] { again.set_value(setup_app(*shell_, context_)); });
  ASSERT_TRUE(again.get_future().get().ok());
  EXPECT_TRUE(desktop_->hook_running());
  EXPECT_EQ(context_.triggers->speechmike_state(), first_speechmike);
  EXPECT_EQ(shell_->state<state::AppState>("test").value()->speechmike, first_speechmike);
}

// At quit the hook is stopped before the shell goes: once the callbacks are released no hook thread runs,
// so none can be inside a call into the shell, and a key typed after that reaches nothing.
TEST_F(HotkeySetUp, QuitStopsTheHookThread) {
  dir_.write("config/vellorand-store.json", R"({"hotkeys": {"ctrl+alt+V": "trigger_voice_transcription"}})");
  ASSERT_TRUE(start().ok());
  while (!desktop_->hook_running()) std::this_thread::yield();

  context_.triggers->release_callbacks();
  EXPECT_FALSE(desktop_->hook_running());
  type(Kind::KeyPress, Key::ControlLeft);
  type(Kind::KeyPress, Key::Alt);
  type(Kind::KeyPress, Key::V);
  EXPECT_TRUE(dispatched().empty());
}

TEST_F(HotkeySetUp, AHookThatCannotBeInstalledIsLoggedAndSetUpGoesOn) {
  testing::LogCapture log;
  desktop_->fail_hook_install({platform::HookFailure::Which::Mouse, 5});
  ASSERT_TRUE(start().ok());
  const std::string line =
      "[app_lib::win_hotkeys] Hotkey listener failed: mouse hook could not be installed (error 5)";
  for (int i = 0; i < 100000 && !log.contains(line); ++i) std::this_thread::yield();
  EXPECT_TRUE(log.contains(line));
  EXPECT_TRUE(shell_->state<state::AppState>("test").ok());
  EXPECT_FALSE(desktop_->hook_running());
}

}  // namespace
}  // namespace vellorand::startup
