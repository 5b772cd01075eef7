// debug_capture_context_snapshot and debug_capture_document_scan through the dispatcher: the remembered
// insertion target (or the foreground window) captured on the simulated desktop, and the remembered
// target's poisoned lock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "state/app_state.h"
#include "support/app_commands.h"

namespace vellorand::testing {
namespace {

class ContextSnapshotCommand : public AppCommands {
 protected:
  platform::sim::SimDesktop& desktop() { return registry_->desktop(); }
  state::AppState& app() { return *shell().state<state::AppState>("test").value(); }
  platform::WindowHandle open(const std::string& title) {
    const auto window = desktop().create_window(
        platform::sim::WindowSpec{"Frame", title, 0, "C:\\apps\\" + title + ".exe", false});
    desktop().add_control(window, platform::sim::ControlSpec{"Edit", "text of " + title});
    return window;
  }
};

TEST_F(ContextSnapshotCommand, CapturesTheRememberedWindowOrElseTheForegroundOne) {
  const auto remembered = open("remembered");
  const auto front = open("front");
  desktop().focus_window(front);

  auto answer = call("debug_capture_context_snapshot");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["foregroundWindow"]["hwnd"], front);
  *app().insertion->injection_target_window.lock().value() = remembered;
  answer = call("debug_capture_context_snapshot");
  ASSERT_TRUE(answer.ok) << answer.value;
  const auto& snapshot = answer.value;
  EXPECT_EQ(snapshot["foregroundWindow"]["hwnd"], remembered);
  EXPECT_EQ(snapshot["foregroundWindow"]["processName"], "remembered.exe");
  EXPECT_EQ(snapshot["recordingMode"], "debug");
  EXPECT_EQ(snapshot["appVersion"], app().app_version);
  EXPECT_EQ(snapshot["uiAutomation"]["textContext"]["beforeText"], "text of remembered");
  // The eight members of the record, nothing added or lost on the way.
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "capturedAt", "focusedControl", "foregroundWindow",
                                            "inspection", "keyboard", "recordingMode", "uiAutomation"}));
}

TEST_F(ContextSnapshotCommand, DocumentScanOfTheRememberedWindowOrElseTheForegroundOne) {
  const auto remembered = open("remembered");
  const auto front = open("front");
  desktop().focus_window(front);

  auto answer = call("debug_capture_document_scan");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["text"], "text of front");
  *app().insertion->injection_target_window.lock().value() = remembered;
  answer = call("debug_capture_document_scan");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["foregroundWindow"]["hwnd"], remembered);
  // The scan leaves the windows where they are: the remembered window's control is read once the window
  // is in front (a thread in the background has no focused control).
  EXPECT_EQ(desktop().foreground_window(), front);
  desktop().focus_window(remembered);
  answer = call("debug_capture_document_scan");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["source"], "win32FullText");
  EXPECT_EQ(answer.value["text"], "text of remembered");
  EXPECT_EQ(answer.value["charCount"], 18);
}

TEST_F(ContextSnapshotCommand, APoisonedTargetLockAnswersLock) {
  try {
    auto held = app().insertion->injection_target_window.lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  for (const char* command : {"debug_capture_context_snapshot", "debug_capture_document_scan"}) {
    const auto answer = call(command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, "lock") << command;
  }
}

}  // namespace
}  // namespace vellorand::testing
