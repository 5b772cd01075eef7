// The hotkey and trigger-map commands through the program's dispatcher, with the settings store in a
// temporary folder: the listed table, the hook's bindings and the stored "hotkeys" stay in step.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "commands/register_commands.h"
#include "platform/sim/desktop.h"
#include "state/app_state.h"
#include "support/call.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "win_hotkeys/hotkey_listener.h"

namespace vellorand::win_hotkeys {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Leaves the guarded value poisoned for the rest of the test, so a command that needs it has to
// take its failure path.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    // The guard must be a named local: it has to be alive when the throw unwinds the block,
    // because a guard released normally does not poison.
    auto held = guarded.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.is_poisoned());
}

// Runs the commands through a headless shell and the dispatcher, against a simulated desktop and a
// store file in a temporary folder. The hotkey state is shared with the commands, so a test can
// inspect or poison the very table they change.
class HotkeyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_.set_invoke_handler([this](shell::Invocation& inv) { return dispatcher_.invoke(inv); });
    runtime_paths::RuntimeStoragePaths paths;
    paths.store_path = store_path_.string();
    // The commands get the same hotkeys_ pointer that the tests read through bound(), and the same
    // store path that stored() reads.
    auto registered = commands::register_commands(
        dispatcher_, commands::CommandEnvironment{.stores = std::make_shared<settings::StorePlugin>(),
                                                  .platform = platform::make_host_platform(desktop_),
                                                  .paths = paths,
                                                  .hotkeys = hotkeys_});
    ASSERT_TRUE(registered.ok()) << registered.error();
    state::AppStateInit init{.session_id = "session",
                             .app_version = "1.0.0-test",
                             .mock_hardware = false,
                             .mock_backend = false,
                             .backend = backend::BackendClient::create("http://127.0.0.1:9", ""),
                             .insertion = nullptr,
                             .audio = {},
                             .events = events_,
                             .open_store = nullptr,
                             .recordings_dir = std::nullopt,
                             .windows = nullptr,
                             .keyboard = nullptr,
                             .speechmike = nullptr,
                             .speechmike_mock = nullptr,
                             .speechmike_stop = nullptr,
                             .app_exit = nullptr,
                             .telemetry = nullptr,
                             .hooks = {},
                             .clock = &system_clock(),
                             .hotkeys = {},
                             .tasks = tasks_};
    app_ = std::make_shared<state::AppState>(std::move(init));
    ASSERT_TRUE(shell_.manage<state::AppState>(app_));
    // What set-up installs: the emit and the shared callback.
    auto table = hotkeys_->table.lock();
    table.value()->app = events_;
    // Actions that reach the callback are recorded apart from the events in events_, so a test can
    // tell an emitted action from a dispatched one.
    table.value()->callback = [this](const std::string& action) { dispatched_.push_back(action); };
  }

  testing::Answer call(const std::string& command, Json args = Json::object()) {
    return testing::call(shell_, command, std::move(args));
  }
  // Parses the file again on each call, so a check sees what was really written and not a copy in
  // memory. A key that is absent gives null.
  Json stored(const std::string& key) const {
    return json::parse_strict(testing::TempDir::read(store_path_)).value(key, Json());
  }
  // Reduces each binding to its action, which gives the hook's table the same shape as the list
  // and the stored object.
  std::map<std::string, std::string> bound() {
    std::map<std::string, std::string> out;
    for (const auto& [combination, binding] : hotkeys_->table.lock().value()->bindings)
      out.emplace(combination, binding.action);
    return out;
  }
  // Compares three separate places with one expected map: the reply of list_hotkeys, the bindings
  // the hook matches against, and the "hotkeys" object on disk. `where` tells the calls apart when
  // one fails.
  void expect_in_step(const std::map<std::string, std::string>& expected, const std::string& where) {
    EXPECT_EQ(call("list_hotkeys").value, json::OrderedJson(Json(expected))) << where;
    EXPECT_EQ(bound(), expected) << where;
    EXPECT_EQ(stored("hotkeys"), Json(expected)) << where;
  }

  testing::TempDir dir_;
  // Built from dir_, which therefore has to stay declared above it: members are initialised in the
  // order of their declaration.
  fs::path store_path_ = dir_ / "config/vellorand-store.json";
  std::shared_ptr<platform::sim::SimDesktop> desktop_ = std::make_shared<platform::sim::SimDesktop>();
  TaskRuntime tasks_{TaskRuntime::default_sizes()};
  shell::HeadlessShell shell_{testing::quiet_shell()};
  // Takes the shell and the task runtime, so it is declared after both and destroyed before them.
  commands::Dispatcher dispatcher_{shell_, tasks_};
  std::shared_ptr<HotkeyState> hotkeys_ = std::make_shared<HotkeyState>();
  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
  state::AppHandle app_;
  std::vector<std::string> dispatched_;  // the hook thread is not running: only this thread calls
};

TEST_F(HotkeyCommands, RegisterAndUnregisterKeepTheListTheBindingsAndTheStoreInStep) {
  ASSERT_TRUE(call("register_hotkey",
                   {{"combination", " Ctrl + Alt + v "}, {"action", "trigger_voice_transcription"}})
                  .ok);
  ASSERT_TRUE(
      call("register_hotkey", {{"combination", "ctrl+D"}, {"action", "dual_transcription_reconcile"}}).ok);
  expect_in_step(
      {{" Ctrl + Alt + v ", "trigger_voice_transcription"}, {"ctrl+D", "dual_transcription_reconcile"}},
      "registered");

  // A combination that cannot be parsed is refused with the parser's own message as the reply. The
  // check after the removal below also shows that it left no entry behind.
  const auto rejected = call("register_hotkey", {{"combination", "ctrl+Space"}, {"action", "x"}});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value, "unsupported key: Space");

  const auto removed = call("unregister_hotkey", {{"combination", "ctrl+D"}});
  ASSERT_TRUE(removed.ok);
  EXPECT_TRUE(removed.value.is_null());
  expect_in_step({{" Ctrl + Alt + v ", "trigger_voice_transcription"}}, "unregistered");

  // An unknown combination is no error, and the table is written again as it is.
  fs::remove(store_path_);
  // With the file gone, the stored check below can pass only if this call writes the whole table,
  // even though there was nothing to remove.
  ASSERT_TRUE(call("unregister_hotkey", {{"combination", "ctrl+Q"}}).ok);
  expect_in_step({{" Ctrl + Alt + v ", "trigger_voice_transcription"}}, "unknown one unregistered");
}

TEST_F(HotkeyCommands, TriggerHotkeyOnlyEmitsTheAction) {
  ASSERT_TRUE(call("register_hotkey", {{"combination", "ctrl+alt+V"}, {"action", "profile:4"}}).ok);
  ASSERT_TRUE(call("trigger_hotkey", {{"combination", "ctrl+alt+V"}}).ok);
  // A combination that is not in the table still succeeds with a null reply, but its event carries
  // "unknown" in place of an action.
  const auto unknown = call("trigger_hotkey", {{"combination", "ctrl+alt+W"}});
  ASSERT_TRUE(unknown.ok);
  EXPECT_TRUE(unknown.value.is_null());
  std::vector<std::string> sent;
  for (const auto& e : events_->emitted()) sent.push_back(e.window + " " + e.event + " " + e.payload.dump());
  // The payload is dumped as JSON, which is why the action stands in quotes. The "*" in front is
  // the window the event was sent to.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(* hotkey_triggered "profile:4")",
                                            R"(* hotkey_triggered "unknown")"}));
  // The command announces the action without running the shared callback, so nothing is
  // dispatched.
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(HotkeyCommands, ProfileMapsStoreOnlyTheChosenKeysAndDoubleTapsFollow) {
  // A null stands for a key with no profile chosen: "alt" is dropped before saving, and neither
  // the file nor the getter shows it.
  const auto saved = call("set_double_tap_profile_map", {{"mapping", {{"ctrl", 12}, {"alt", nullptr}}}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_TRUE(saved.value.is_null());
  EXPECT_EQ(stored("double_tap_profile_map"), Json({{"ctrl", 12}}));
  EXPECT_EQ(call("get_double_tap_profile_map").value, json::OrderedJson({{"ctrl", 12}}));

  FakeClock clock;
  // The events go straight to the handler on a hand-moved clock, so the test sees the double-tap
  // actions that the command has just installed, without a hook thread.
  HookThreadState hook(clock.now());
  using Kind = platform::InputEvent::Kind;
  // Both groups are tapped twice with releases 100 ms apart. Ctrl has profile 12 and fires
  // "profile:12" on its second release; Alt was mapped to null and stays silent.
  for (auto key : {platform::Key::ControlLeft, platform::Key::Alt}) {
    for (int tap = 0; tap < 2; ++tap) {
      handle_hotkey_event(*hotkeys_, hook, clock, {Kind::KeyPress, key, 0, false});
      handle_hotkey_event(*hotkeys_, hook, clock, {Kind::KeyRelease, key, 0, false});
      clock.advance(std::chrono::milliseconds(100));
    }
  }
  EXPECT_EQ(dispatched_, std::vector<std::string>{"profile:12"});

  // F1 is null and is left out, while 3 and 7 become the button actions "profile:3" and
  // "profile:7".
  ASSERT_TRUE(call("set_speechmike_profile_map", {{"mapping", {{"REC", 3}, {"F1", nullptr}, {"F2", 7}}}}).ok);
  EXPECT_EQ(stored("speechmike_profile_map"), Json({{"F2", 7}, {"REC", 3}}));
  EXPECT_EQ(call("get_speechmike_profile_map").value, json::OrderedJson({{"F2", 7}, {"REC", 3}}));
  EXPECT_EQ(**app_->speechmike->actions.lock(),
            (speechmike::SpeechMikeActionMap{{"F2", "profile:7"}, {"REC", "profile:3"}}))
      << "the buttons fire the written profiles at once";

  // A negative profile is refused before anything is saved, so the stored map still holds 12.
  const auto negative = call("set_double_tap_profile_map", {{"mapping", {{"ctrl", -1}}}});
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(stored("double_tap_profile_map"), Json({{"ctrl", 12}}));
}

TEST_F(HotkeyCommands, FailuresAfterTheTablesChangedAreReported) {
  // A store that cannot be saved: the tables in memory have changed, the reply says why.
  ASSERT_TRUE(call("register_hotkey", {{"combination", "ctrl+A"}, {"action", "a"}}).ok);
  fs::remove(store_path_);
  // A folder with something in it now stands at the store's path, so the next save cannot put its
  // file there.
  fs::create_directories(store_path_ / "in-the-way");
  const auto unsaved = call("register_hotkey", {{"combination", "ctrl+B"}, {"action", "b"}});
  EXPECT_FALSE(unsaved.ok);
  EXPECT_NE(unsaved.value.get<std::string>().find("vellorand-store.json"), std::string::npos)
      << unsaved.value;
  // The binding is added before the save and is not taken back when the save fails: ctrl+B is
  // bound although its reply was an error.
  EXPECT_EQ(bound(), (std::map<std::string, std::string>{{"ctrl+A", "a"}, {"ctrl+B", "b"}}));
  EXPECT_FALSE(call("set_double_tap_profile_map", {{"mapping", {{"ctrl", 1}}}}).ok);
  // The path has to be free again, or the calls below would fail on the save and never show the
  // lock error.
  fs::remove_all(store_path_);

  // A poisoned hotkey state: the double-tap map is stored, then "lock".
  poison(hotkeys_->table);
  // The map is saved before the double-tap actions are installed. The reply is therefore "lock"
  // while the file already holds shift with profile 5.
  const auto locked = call("set_double_tap_profile_map", {{"mapping", {{"shift", 5}}}});
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.value, "lock");
  EXPECT_EQ(stored("double_tap_profile_map"), Json({{"shift", 5}}));
  EXPECT_EQ(call("register_hotkey", {{"combination", "ctrl+C"}, {"action", "c"}}).value, "lock");
  EXPECT_EQ(call("unregister_hotkey", {{"combination", "ctrl+A"}}).value, "lock");
}

TEST_F(HotkeyCommands, APoisonedTableListAnswersLockAndKeepsTheBinding) {
  // This lock belongs to the listed table in the application state, not to the hook's table.
  // Registering binds first and updates the list second, so the binding stays although the reply
  // is "lock".
  poison(app_->hotkeys);
  EXPECT_EQ(call("register_hotkey", {{"combination", "ctrl+A"}, {"action", "a"}}).value, "lock");
  EXPECT_EQ(bound(), (std::map<std::string, std::string>{{"ctrl+A", "a"}}));
  // Triggering looks the action up in the listed table, so it fails here even though the hook's
  // table is intact.
  EXPECT_EQ(call("trigger_hotkey", {{"combination", "ctrl+A"}}).value, "lock");
  EXPECT_EQ(call("list_hotkeys").value, "lock");
}

}  // namespace
}  // namespace vellorand::win_hotkeys
