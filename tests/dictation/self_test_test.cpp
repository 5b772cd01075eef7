// The self-test, in process: its result file and the exit request, per mode.
#include "dictation/self_test.h"

#include <gtest/gtest.h>

#include "dictation/workflow_fixture.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;

// Runs the self-test to its end on the workflow fixture. Two outcomes are checked: the text left
// in the result file, where a prefix up to the first colon tells the kind of result, and the codes
// passed to the exit request, which the fixture collects.
class SelfTest : public WorkflowFixture {
 protected:
  // The same path is used for each run, and a later run replaces the earlier text. The exit codes,
  // in contrast, pile up across the runs of one test.
  std::string run_mode(const char* mode) {
    env.set("VELLORAND_SELF_TEST_MODE", mode);
    const auto out = (dir / "selftest.txt").string();
    drive([&] { dictation::run_self_test(app, out); });
    return vellorand::testing::TempDir::read(out);
  }
};

TEST_F(SelfTest, VoiceModeUsesTheStoredVoiceProfileAndWritesTheReply) {
  env.set("VELLORAND_SELF_TEST_RECORD_MS", " 1500 ");
  const std::string line = run_mode("voice");
  ASSERT_TRUE(line.starts_with("ok:{")) << line;
  // The JSON must stay on a single line, so a reader can take the result file as one record.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Drops the three characters of "ok:" to leave pure JSON.
  const auto reply = json::Json::parse(line.substr(3));
  EXPECT_EQ(reply["profile_id"], 1);
  EXPECT_EQ(exit->codes, (std::vector<int>{0}));
  EXPECT_EQ(history_rows().size(), 1u);
  EXPECT_EQ(recordings_on_disk(), 1u);
}

TEST_F(SelfTest, DualModeWritesTheStopResult) {
  // The profile comes from the environment here, not from the store. The mode is written "Dual"
  // because its case must not matter.
  env.set("VELLORAND_SELF_TEST_PROFILE_ID", "8");
  const std::string line = run_mode("Dual");
  // The raw prefix pins the member order and the null id, and leaves the byte count open because
  // it depends on the captured audio.
  ASSERT_TRUE(line.starts_with(R"(ok:{"recording_id":null,"bytes":)")) << line;
  const auto result = json::Json::parse(line.substr(3));
  EXPECT_EQ(result["backend_response"]["profile_id"], 8);
  EXPECT_EQ(exit->codes, (std::vector<int>{0}));
}

// The exit code is 0 for failures too, so a caller has to read the result file to learn the
// outcome. An unknown mode falls back to voice, and with the stored voice profile set to null that
// run ends in the start error.
TEST_F(SelfTest, ProbeModesAndStartErrors) {
  EXPECT_EQ(run_mode("input_permission"), "permission_error:macOS only");
  EXPECT_EQ(run_mode("accessibility_permission"), "ok:true");
  store->set("voice_profile_id", nullptr);
  EXPECT_EQ(run_mode("something"), "start_error:voice profile id required (configure triggers)");
  EXPECT_EQ(exit->codes, (std::vector<int>{0, 0, 0}));
}

// The real capture on the fixture's desktop: the foreground window's snapshot, members in field order.
TEST_F(SelfTest, ContextModeWritesTheForegroundWindowsSnapshot) {
  desktop->focus_window(app_window.window);
  const std::string line = run_mode("context");
  ASSERT_TRUE(line.starts_with("ok:{\"capturedAt\":")) << line;
  // The ordered type keeps members as they stand in the text, which the comparison of `keys`
  // depends on.
  const auto snapshot = json::OrderedJson::parse(line.substr(3));
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"capturedAt", "recordingMode", "appVersion", "foregroundWindow",
                                            "focusedControl", "keyboard", "uiAutomation", "inspection"}));
  EXPECT_EQ(snapshot["recordingMode"], "context_self_test");
  EXPECT_EQ(snapshot["appVersion"], "1.0.0-test");
  EXPECT_EQ(snapshot["foregroundWindow"]["hwnd"], app_window.window);
  EXPECT_EQ(snapshot["focusedControl"]["hwnd"], app_window.edit);
  EXPECT_EQ(exit->codes, (std::vector<int>{0}));
}

TEST_F(SelfTest, UnwritablePathStillExits) {
  // The folder "missing" is not created, so the result can't be written, yet the exit must still
  // be requested. `run_mode` is bypassed because there is no file to read back.
  drive([&] { dictation::run_self_test(app, (dir / "missing" / "out.txt").string()); });
  EXPECT_EQ(exit->codes, (std::vector<int>{0}));
}

TEST(SelfTestSettings, SwitchModeAndRecordTime) {
  vellorand::testing::ScopedEnv env;
  // The value is trimmed and compared without regard to case. "on" is not among the accepted
  // words, so it counts as off.
  const std::vector<std::pair<std::optional<std::string>, bool>> switches = {
      {" TRUE ", true}, {"1", true}, {"yes", true}, {"on", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, expected] : switches) {
    env.set("VELLORAND_SELF_TEST", value);
    EXPECT_EQ(dictation::self_test_requested(), expected) << value.value_or("<unset>");
  }
  // Text that is no number, a negative number and an unset variable all give the default of 800
  // ms. Zero is a valid time and is kept.
  const std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> times = {
      {"letters", 800ms}, {"0", 0ms},    {" 1500 ", 1500ms},
      {"+20", 20ms},      {"-5", 800ms}, {std::nullopt, 800ms}};
  for (const auto& [value, expected] : times) {
    env.set("VELLORAND_SELF_TEST_RECORD_MS", value);
    EXPECT_EQ(dictation::read_self_test_record_time(), expected) << value.value_or("<unset>");
  }
  env.set("VELLORAND_SELF_TEST_MODE", " Context ");
  EXPECT_EQ(dictation::read_self_test_mode(), "context");
  env.set("VELLORAND_SELF_TEST_MODE", "other");
  EXPECT_EQ(dictation::read_self_test_mode(), "voice");
}

// The "context" mode writes the snapshot the capture hook gives, or the serialiser's refusal.
class SelfTestContext : public SelfTest {
 protected:
  void SetUp() override {
    // The hook goes in before the base `SetUp` runs, so that it is already there for whatever is
    // set up then. It reads `broken_title` at each call, which lets a test change the snapshot
    // between two runs.
    hooks.capture_context_snapshot = [this](std::string_view mode, const std::string& version) {
      modes.emplace_back(mode);
      json::OrderedJson snapshot{{"recordingMode", std::string(mode)}, {"appVersion", version}};
      // The byte 0xE9 announces a longer UTF-8 sequence, but the string ends there, so the text is
      // invalid and fails when the snapshot is turned into text, not when it is built.
      if (broken_title) snapshot["foregroundWindow"] = json::OrderedJson{{"title", "Caf\xe9"}};
      return snapshot;
    };
    SelfTest::SetUp();
  }
  std::vector<std::string> modes;
  bool broken_title = false;
};

TEST_F(SelfTestContext, WritesTheSnapshotOrTheSerialiserError) {
  EXPECT_EQ(run_mode("context"), R"(ok:{"recordingMode":"context_self_test","appVersion":"1.0.0-test"})");
  broken_title = true;  // not UTF-8: the serialiser refuses it
  const std::string line = run_mode("context");
  // The prefix is 16 characters long, so a longer line proves that the serialiser's message
  // follows it.
  EXPECT_TRUE(line.starts_with("serialize_error:") && line.size() > 16) << line;
  // The hook ran both times, which places the second failure after the capture.
  EXPECT_EQ(modes, (std::vector<std::string>{"context_self_test", "context_self_test"}));
  EXPECT_EQ(exit->codes, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace vellorand::workflow_testing
