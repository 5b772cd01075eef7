// The dual dictation and the text action on the simulated desktop.
#include <gtest/gtest.h>

#include <future>

#include "dictation/dual_workflow.h"
#include "dictation/recording_state.h"
#include "dictation/text_action_task.h"
#include "dictation/workflow_fixture.h"
#include "platform/sim/keys.h"
#include "support/patience.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;

class DualDictation : public WorkflowFixture {
 protected:
  DualDictation() { cloud_push = true; }
};

TEST_F(DualDictation, KeepsTheAnswerInHistoryAndTheCloudWithoutInserting) {
  set_store("sync_enabled", true);
  auto started = drive([&] { return dictation::start_recording_workflow(app); });
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value().dump(), R"({"recording_id":null})");
  EXPECT_EQ(led->snapshot(), (std::vector<bool>{true}));  // the SpeechMike's record light
  record_for(1s);
  auto stopped = drive([&] { return dictation::stop_recording_workflow(app, 12); });
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  const auto& result = stopped.value();
  EXPECT_TRUE(result["recording_id"].is_null());
  EXPECT_GT(result["bytes"].get<std::uint64_t>(), 0u);
  // The recorded second plus whatever the clock moved while the start and the stop were driven.
  EXPECT_GE(result["duration_secs"].get<double>(), 1.0);
  EXPECT_LT(result["duration_secs"].get<double>(), 3.0);
  EXPECT_EQ(result["mock"], false);
  const std::string text = result["backend_response"]["text"];
  EXPECT_EQ(result["backend_response"]["profile_id"], 12);

  EXPECT_EQ(edit_text(), "");
  EXPECT_TRUE(events->payloads("transcription_result").empty());
  EXPECT_EQ(events->payloads("history_updated").at(0), (json::Json{{"source", "stream"}}));
  const auto rows = history_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, text);
  EXPECT_EQ(rows[0].profile_id, 12);
  // Pushed as it was made, the row marked with the cloud's answer.
  EXPECT_EQ(rows[0].sync_status, "cloud");
  std::vector<fake_service::RecordedRequest> pushes;
  for (auto& request : service.requests())
    if (request.path == "/sync/push") pushes.push_back(std::move(request));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ((*pushes[0].json())["content"]["text"], text);
  EXPECT_EQ((*pushes[0].json())["metadata"]["profile_id"], 12);
  EXPECT_EQ(events->payloads("recording_state").back()["state"], "idle");
  EXPECT_EQ(led->snapshot().back(), false);
}

TEST_F(DualDictation, NullProfileAndTooShort) {
  ASSERT_TRUE(drive([&] { return dictation::start_recording_workflow(app); }).ok());
  record_for(1s);
  auto stopped = drive([&] { return dictation::stop_recording_workflow(app, std::nullopt); });
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped.value()["backend_response"]["profile_id"].is_null());

  ASSERT_TRUE(drive([&] { return dictation::start_recording_workflow(app); }).ok());
  record_for(100ms);
  auto short_one = drive([&] { return dictation::stop_recording_workflow(app, 2); });
  ASSERT_TRUE(short_one.ok());
  EXPECT_TRUE(short_one.value()["backend_response"].is_null());
  EXPECT_EQ(history_rows().size(), 1u);
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(events->payloads("recording_state").back()["state"], "idle");
}

class MockHardwareDual : public WorkflowFixture {
 protected:
  MockHardwareDual() { mock_hardware = true; }
};

TEST_F(MockHardwareDual, WritesARowWithoutTextOrLatencyAndNoEvent) {
  ASSERT_TRUE(drive([&] { return dictation::start_recording_workflow(app); }).ok());
  record_for(1s);
  auto stopped = drive([&] { return dictation::stop_recording_workflow(app, 2); });
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_TRUE(stopped.value()["backend_response"].is_null());
  EXPECT_EQ(stopped.value()["mock"], true);
  EXPECT_EQ(uploads(), 0u);
  EXPECT_TRUE(events->payloads("history_updated").empty());
  ASSERT_EQ(history_rows().size(), 1u);
  EXPECT_EQ(history_rows()[0].text, "");
}

class TextAction : public WorkflowFixture {
 protected:
  void select_in_editor(const std::string& text, std::size_t start, std::size_t end) {
    desktop->set_text(app_window.edit, text);
    desktop->set_selection(app_window.edit, start, end);
  }
  Result<void> run() {
    return drive([&] { return dictation::run_text_action(app, std::nullopt); });
  }
};

TEST_F(TextAction, ReplacesTheSelectionAndRestoresTheClipboardBeforeTheServiceCall) {
  desktop->user_copy_text("user clipboard");
  select_in_editor("keep  hello   world", 6, 19);
  std::optional<std::string> clipboard_at_call;
  service.route("POST", "/actions/text", [&](const fake_service::RecordedRequest& request) {
    clipboard_at_call = desktop->clipboard_text();
    auto body = request.json();
    const std::string rewritten = fake_service::dev_rewrite((*body)["text"].get<std::string>());
    return fake_service::Reply::json({{"output_text", rewritten}});
  });
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(clipboard_at_call, "user clipboard");
  EXPECT_EQ(edit_text(), "keep  Hello world.");
  const auto states = events->payloads("text_action_state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], (json::Json{{"input_len", 13}, {"profile_id", 3}, {"state", "started"}}));
  EXPECT_EQ(states[1]["state"], "completed");
  EXPECT_TRUE(states[1]["inject_error"].is_null());
  const auto result = events->payloads("text_action_result").at(0);
  EXPECT_EQ(result["input"], "hello   world");
  EXPECT_EQ(result["output"], "Hello world.");
  EXPECT_EQ(service.last_request().header("x-workflow-id").has_value(), true);
}

TEST_F(TextAction, BlankSelectionFailsAndStillRestoresTheUsersClipboard) {
  desktop->user_copy_text("precious");
  select_in_editor("a   b", 1, 4);
  auto failed = run();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "selection capture failed");
  EXPECT_EQ(events->payloads("text_action_state").at(0),
            (json::Json{{"error", "No selected text detected."}, {"state", "error"}}));
  EXPECT_EQ(desktop->clipboard_text(), "precious");
  EXPECT_EQ(service.request_count(), 0u);
}

// Ctrl+C answered in time, late, or never: only a copy made after the keys is the selection. The user's
// own clipboard text is never rewritten and pasted over the selection.
TEST_F(TextAction, TakesOnlyACopyMadeAfterTheKeys) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> copy_delay;  // none: the application never copies
    bool copied;
  };
  // The copy delay is 150 ms; a copy still to come is waited for a while longer. The late case last: its
  // copy lands after the action gave up.
  const Case cases[] = {{"at once", 0ms, true},
                        {"after the copy delay", 1500ms, true},
                        {"never", std::nullopt, false},
                        {"after the action gave up", 150ms + dictation::kLateCopyWait + 1s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    const std::size_t requests = service.request_count();
    desktop->user_copy_text("user clipboard");
    select_in_editor("keep hello world", 5, 16);
    desktop->set_copy_delay(app_window.edit, c.copy_delay);
    auto done = run();
    if (c.copied) {
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(edit_text(), "keep Hello world.");
      EXPECT_EQ(events->payloads("text_action_result").at(0)["input"], "hello world");
      // The insertion puts the user's text back a moment after its paste, before the next case copies.
      drive_until([&] { return desktop->clipboard_text() == "user clipboard"; });
    } else {
      ASSERT_FALSE(done.ok()) << "the action went on and left " << edit_text();
      EXPECT_EQ(done.error(), "selection capture failed");
      EXPECT_EQ(events->payloads("text_action_state"),
                (std::vector<json::Json>{
                    {{"error", std::string(dictation::kSelectionNotCopied)}, {"state", "error"}}}));
      EXPECT_EQ(edit_text(), "keep hello world");
      EXPECT_EQ(service.request_count(), requests);
      EXPECT_EQ(desktop->clipboard_text(), "user clipboard");
    }
  }
}

// The shortcut that started the action still held (its Ctrl and Shift): Ctrl+C waits for them to be let
// go, since with Shift it is another shortcut; held past the wait, the keys go out all the same.
TEST_F(TextAction, WaitsForTheShortcutsModifiersToBeLetGo) {
  using platform::sim::sc::kControlLeft;
  using platform::sim::sc::kShiftLeft;
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> held_for;  // none: held until the action ended
    std::vector<std::string> shortcuts;                 // what the application saw
  };
  const Case cases[] = {{"let go after 400 ms", 400ms, {"ctrl+c", "ctrl+v"}},
                        {"held throughout", std::nullopt, {"ctrl+shift+c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    desktop->user_copy_text("user clipboard");
    select_in_editor("keep hello world", 5, 16);
    desktop->set_copy_delay(app_window.edit, 0ms);
    const std::size_t seen_before = desktop->shortcuts_seen().size();
    desktop->user_key_down(kControlLeft);
    desktop->user_key_down(kShiftLeft);
    const auto started = clock.now();
    auto done = std::async(std::launch::async, [&] { return run(); });
    if (c.held_for) {
      const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
      while (clock.now() < started + *c.held_for && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
      EXPECT_EQ(desktop->shortcuts_seen().size(), seen_before) << "keys sent while the shortcut was held";
      desktop->user_key_up(kShiftLeft);
      desktop->user_key_up(kControlLeft);
    }
    const auto result = done.get();
    desktop->user_key_up(kShiftLeft);
    desktop->user_key_up(kControlLeft);
    const auto seen = desktop->shortcuts_seen();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(seen_before), seen.end()),
              c.shortcuts);
    if (c.held_for) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(edit_text(), "keep Hello world.");
      drive_until([&] { return desktop->clipboard_text() == "user clipboard"; });
    } else {
      EXPECT_FALSE(result.ok());
      EXPECT_EQ(edit_text(), "keep hello world");
    }
  }
}

TEST_F(TextAction, ClipboardFallbackAndEcho) {
  env.set("VELLORAND_TEXT_ACTION_CLIPBOARD_FALLBACK", "yes");
  env.set("VELLORAND_TEXT_ACTION_ECHO", " TRUE ");
  desktop->user_copy_text("from the clipboard");
  select_in_editor("", 0, 0);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(service.request_count(), 0u);
  const auto result = events->payloads("text_action_result").at(0);
  EXPECT_EQ(result["input"], "from the clipboard");
  EXPECT_EQ(result["raw"], (json::Json{{"echo", true},
                                       {"mock", false},
                                       {"output_text", "from the clipboard"},
                                       {"profile_id", 3},
                                       {"text", "from the clipboard"}}));
  EXPECT_EQ(edit_text(), "from the clipboard");
}

TEST_F(TextAction, ProfileAndBusyRefusals) {
  set_store("text_action_profile_id", "3");
  auto missing = run();
  EXPECT_EQ(missing.error(), "text action profile id not configured");
  EXPECT_EQ(events->payloads("text_action_state").at(0),
            (json::Json{{"error", "Missing text action profile id"}, {"state", "error"}}));
  set_store("text_action_profile_id", 3);
  app->insertion->injection_busy->store(true);
  EXPECT_EQ(run().error(), "injection busy");
  app->insertion->injection_busy->store(false);
}

TEST(TextActionOutput, FirstStringOfTheKnownMembers) {
  const std::vector<std::pair<json::Json, std::optional<std::string>>> cases = {
      {{{"output_text", "a"}, {"text", "b"}}, "a"},
      {{{"output_text", 5}, {"text", "b"}}, "b"},
      {{{"result", "c"}}, "c"},
      {{{"data", {{"output_text", "d"}}}}, "d"},
      {{{"data", {{"output_text", 1}}}}, std::nullopt},
      {json::Json::array(), std::nullopt},
  };
  for (const auto& [answer, expected] : cases)
    EXPECT_EQ(dictation::text_action_output(answer), expected) << answer;
}

}  // namespace
}  // namespace vellorand::workflow_testing
