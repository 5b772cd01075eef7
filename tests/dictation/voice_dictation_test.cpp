// One voice dictation from start to text, and each way it can end, against the dev service on the
// simulated desktop.
#include <gtest/gtest.h>

#include "dictation/recording_finish.h"
#include "dictation/recording_state.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "dictation/workflow_fixture.h"
#include "support/patience.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;

class VoiceDictation : public WorkflowFixture {};

std::vector<std::string> states_of(RecordingEvents& events) {
  std::vector<std::string> out;
  for (const auto& e : events.payloads("recording_state")) out.push_back(e["state"]);
  return out;
}

TEST_F(VoiceDictation, TriggerToTextInRememberedWindowWithHistoryAndEventsInOrder) {
  ASSERT_TRUE(start_voice(1).ok());
  EXPECT_TRUE(dictation::is_recording_active(*app));
  // The user switches away while dictating; the text still goes where the recording began.
  platform::sim::WindowSpec other_spec;
  other_spec.class_name = "Other";
  auto other = desktop->create_window(other_spec);
  desktop->focus_window(other);
  record_for(1500ms);
  auto reply = finish_voice();
  ASSERT_TRUE(reply.ok()) << reply.error();

  const std::string text = (*reply)["text"];
  EXPECT_TRUE(text.starts_with("Dev service transcription of recording.ogg")) << text;
  EXPECT_EQ(edit_text(), text);
  EXPECT_EQ(states_of(*events), (std::vector<std::string>{"recording", "processing", "idle"}));

  // The order the front-end sees, leaving out the context session updates.
  std::vector<std::string> order;
  for (const auto& name : events->names()) {
    if (name != "dictation_context_session") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"recording_state", "recording_state", "injection_succeeded",
                                             "text_injected", "transcription_result", "history_updated",
                                             "recording_state"}));
  const auto result = events->payloads("transcription_result").at(0);
  EXPECT_EQ(result["text"], text);
  EXPECT_EQ(result["warnings"], json::Json::array());
  EXPECT_EQ(events->payloads("history_updated").at(0), (json::Json{{"source", "voice"}}));

  // The upload carried the profile and the workflow of this recording.
  const auto upload = service.requests();
  auto it =
      std::find_if(upload.begin(), upload.end(), [](const auto& r) { return r.path == "/transcriptions"; });
  ASSERT_NE(it, upload.end());
  ASSERT_NE(it->part("profile_id"), nullptr);
  EXPECT_EQ(it->part("profile_id")->body, "1");
  EXPECT_TRUE(it->header("x-workflow-id").has_value());

  const auto rows = history_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, text);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_TRUE(rows[0].has_audio);
  EXPECT_EQ(rows[0].profile_id, 1);
  EXPECT_EQ(recordings_on_disk(), 1u);
  EXPECT_FALSE(dictation::is_recording_active(*app));
  EXPECT_EQ(led->snapshot(), (std::vector<bool>{true, false, false}));
}

// History switched off for the run: no row, yet the dictation still counts as recorded and is pushed
// (with row 0, which marks nothing).
class VoiceDictationHistoryOff : public WorkflowFixture {
 protected:
  void SetUp() override {
    hooks.push_history_to_cloud = [this](const backend::BackendClient&,
                                         const state::SyncPushRequest& request) {
      std::lock_guard lock(mutex);
      pushed_rows.push_back(request.row_id);
    };
    WorkflowFixture::SetUp();
    env.set("VELLORAND_HISTORY_DISABLE", "1");  // read at each insert
  }
  std::mutex mutex;
  std::vector<std::optional<std::int64_t>> pushed_rows;
};

TEST_F(VoiceDictationHistoryOff, PushesAndReportsTheDictationWithoutARow) {
  set_store("sync_enabled", true);
  ASSERT_TRUE(start_voice(1).ok());
  record_for(1500ms);
  ASSERT_TRUE(finish_voice().ok());
  EXPECT_TRUE(history_rows().empty());
  EXPECT_EQ(events->payloads("history_updated"), (std::vector<json::Json>{json::Json{{"source", "voice"}}}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(pushed_rows, (std::vector<std::optional<std::int64_t>>{0}));
}

// A profile whose history cannot be written (read-only, full, or as here a database path that is a
// folder and a recordings folder that is a file): the dictation is transcribed and inserted all the
// same, and the user is told once, through the page's error notice, that the history cannot be written.
class VoiceDictationHistoryUnwritable : public WorkflowFixture {
 protected:
  void SetUp() override {
    WorkflowFixture::SetUp();
    std::filesystem::create_directories(dir / "db-folder");
    (void)dir.write("audio-file", "");
    env.set("VELLORAND_HISTORY_DB_PATH", (dir / "db-folder").string());
    env.set("VELLORAND_RECORDINGS_DIR", (dir / "audio-file").string());
  }
};

TEST_F(VoiceDictationHistoryUnwritable, DictationsCompleteAndTheUserIsToldOnce) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(start_voice(1).ok());
    record_for(1500ms);
    auto reply = finish_voice();
    ASSERT_TRUE(reply.ok()) << reply.error();
    const std::string text = (*reply)["text"];
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(edit_text().ends_with(text)) << edit_text();
  }
  EXPECT_EQ(states_of(*events),
            (std::vector<std::string>{"recording", "processing", "idle", "recording", "processing", "idle"}));
  // One notice, from the first dictation: to every window, then to the badge and the main window.
  EXPECT_EQ(events->named("recording_error").size(), 3u);
  const auto told = events->payloads("recording_error");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["source"], "history");
  EXPECT_TRUE(told[0]["message"].get<std::string>().starts_with(dictation::kHistoryNotWritten)) << told[0];
  EXPECT_EQ(told[0]["history_recorded"], false);
}

TEST_F(VoiceDictation, TooShortRecordingIsSkippedWithoutUploadOrHistory) {
  // The start and the stop drive the clock while they run (1 ms per 50 µs), so on a loaded machine a
  // recording grows by a few hundred milliseconds past what was recorded: the minimum stands far above.
  env.set("VELLORAND_MIN_HISTORY_SECONDS", "60");
  ASSERT_TRUE(start_voice(1).ok());
  record_for(100ms);
  auto reply = finish_voice();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["skipped"], true);
  EXPECT_EQ((*reply)["reason"], "min_duration");
  EXPECT_EQ((*reply)["text"], "");
  EXPECT_EQ((*reply)["warnings"], (json::Json::array({{{"message", ""}, {"type", "min_duration"}}})));
  EXPECT_EQ(events->payloads("transcription_result").at(0), *reply);
  EXPECT_EQ(uploads(), 0u);
  EXPECT_TRUE(history_rows().empty());
  EXPECT_EQ(recordings_on_disk(), 0u);
  EXPECT_EQ(states_of(*events).back(), "idle");
  EXPECT_EQ(edit_text(), "");
}

TEST_F(VoiceDictation, UploadFailuresEndInDictationErrorAndFailedHistoryRow) {
  struct Case {
    const char* name;
    fake_service::Reply reply;
    const char* type;
  };
  fake_service::Reply slow = fake_service::Reply::json({{"text", "late"}});
  slow.delay = 2s;
  const std::vector<Case> cases = {
      {"5xx", fake_service::Reply::json({{"detail", "engine down"}}, 503), "backend_response"},
      {"time-out", slow, "timeout"},
  };
  {
    auto client = app->backend.lock();
    backend::RequestTimeouts timeouts;
    timeouts.upload = 150ms;
    **client = (*client)->with_timeouts(timeouts);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    service.route("POST", "/transcriptions", c.reply);
    ASSERT_TRUE(start_voice(1).ok());
    record_for(1s);
    auto reply = finish_voice();
    ASSERT_FALSE(reply.ok());
    const auto error = json::Json::parse(reply.error());
    EXPECT_EQ(error["type"], c.type);
    const auto errors = events->payloads("recording_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["source"], "dictation");
    EXPECT_EQ(errors[0]["message"], reply.error());
    EXPECT_EQ(errors[0]["audio_saved"], true);
    EXPECT_EQ(errors[0]["history_recorded"], true);
    EXPECT_EQ(states_of(*events).back(), "error");
    EXPECT_TRUE(events->payloads("transcription_result").empty());
    EXPECT_EQ(history_rows().back().status, "failed");
    EXPECT_EQ(history_rows().back().error, reply.error());
  }
  EXPECT_EQ(history_rows().size(), 2u);
  EXPECT_EQ(edit_text(), "");
}

TEST_F(VoiceDictation, ServiceReportedFailureAndEmptyReply) {
  service.route("POST", "/transcriptions",
                fake_service::Reply::json({{"success", false}, {"detail", "muted"}}));
  ASSERT_TRUE(start_voice(1).ok());
  record_for(1s);
  auto failed = finish_voice();
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(events->payloads("recording_error").at(0)["message"], "muted");
  EXPECT_EQ(events->payloads("recording_error").at(0)["source"], "dictation");
  EXPECT_EQ(history_rows().at(0).status, "failed");
  EXPECT_EQ(history_rows().at(0).error, "muted");
  EXPECT_EQ(states_of(*events).back(), "error");

  events->clear();
  service.route("POST", "/transcriptions",
                fake_service::Reply::json({{"final_text", "  "}, {"text", "word"}}));
  ASSERT_TRUE(start_voice(1).ok());
  record_for(1s);
  auto empty = finish_voice();
  ASSERT_TRUE(empty.ok());
  const auto result = events->payloads("transcription_result").at(0);
  EXPECT_EQ(result["text"], "");
  EXPECT_EQ(result["warnings"].back()["type"], "empty_transcription");
  EXPECT_TRUE(events->payloads("recording_error").empty());
  EXPECT_EQ(states_of(*events).back(), "idle");
  EXPECT_EQ(edit_text(), "");
}

TEST_F(VoiceDictation, NewRecordingDuringUploadKeepsItsStateWhenTheOldFinishSettles) {
  // Held until the second start: it happens while the first upload waits.
  fake_service::HeldReplies held;
  service.route("POST", "/transcriptions", held.answer(fake_service::Reply::json({{"text", "first"}})));
  ASSERT_TRUE(start_voice(1).ok());
  record_for(1s);
  auto first = std::async(std::launch::async,
                          [&] { return dictation::finish_voice_transcription(app, std::nullopt); });
  ASSERT_TRUE(held.wait_for_held(1, testing::kPatience));
  drive_until([&] { return uploads() == 1; });
  ASSERT_TRUE(start_voice(1).ok());
  held.release();
  drive_until([&] { return first.wait_for(0s) == std::future_status::ready; });
  ASSERT_TRUE(first.get().ok());

  EXPECT_TRUE(dictation::is_recording_active(*app));
  EXPECT_EQ(states_of(*events).back(), "recording");
  EXPECT_EQ(dictation::get_recording_state(*app).value()["state"], "recording");
  EXPECT_EQ(led->snapshot().back(), true);
  service.clear_routes();
  fake_service::install_dev_routes(service);
  record_for(1s);
  ASSERT_TRUE(finish_voice().ok());
  EXPECT_EQ(states_of(*events).back(), "idle");
}

TEST_F(VoiceDictation, WatchdogStopsTheRecordingAtTheMaximum) {
  set_store("recording_max_seconds", 30);
  ASSERT_TRUE(start_voice(1).ok());
  // The watchdog sleeps 30 s of the application clock, then stops this recording like a trigger.
  record_for(29s);
  EXPECT_TRUE(dictation::is_recording_active(*app));
  record_for(1s);
  drive_until([&] {
    return !events->payloads("transcription_result").empty() && states_of(*events).back() == "idle";
  });
  EXPECT_FALSE(dictation::is_recording_active(*app));
  ASSERT_EQ(history_rows().size(), 1u);
  EXPECT_FALSE(edit_text().empty());
}

// The capture tells of a microphone lost while it records: the recording ends as its stop would, what was
// recorded is transcribed, and the user is told why it ended. With nothing recording it is ignored.
TEST_F(VoiceDictation, ALostMicrophoneEndsTheRecordingWithANotice) {
  dictation::stop_recordings_when_the_microphone_is_lost(app);
  ASSERT_TRUE(app->audio.env.device_lost);
  // Nothing recording: the stop itself, run here, since a notice's task could run after the start below.
  dictation::stop_on_lost_microphone(app);
  EXPECT_TRUE(events->payloads("recording_error").empty());
  ASSERT_TRUE(start_voice(1).ok());
  record_for(2s);
  app->audio.env.device_lost();
  drive_until([&] {
    return !events->payloads("transcription_result").empty() && states_of(*events).back() == "idle";
  });
  EXPECT_FALSE(dictation::is_recording_active(*app));
  const auto errors = events->payloads("recording_error");
  ASSERT_EQ(errors.size(), 1u) << json::Json(errors).dump();
  EXPECT_EQ(errors[0]["source"], "audio");
  EXPECT_EQ(errors[0]["message"], dictation::kMicrophoneLostMessage);
  EXPECT_TRUE(errors[0]["workflow_id"].is_string());
  ASSERT_EQ(history_rows().size(), 1u);
  EXPECT_FALSE(edit_text().empty());
}

TEST_F(VoiceDictation, OldWatchdogLeavesANewerRecordingAlone) {
  set_store("recording_max_seconds", 30);
  ASSERT_TRUE(start_voice(1).ok());
  record_for(10s);
  ASSERT_TRUE(finish_voice().ok());
  ASSERT_TRUE(start_voice(1).ok());
  const auto results = events->payloads("transcription_result").size();
  record_for(21s);  // past the first recording's 30 s, short of the second's
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(dictation::is_recording_active(*app));
  EXPECT_EQ(events->payloads("transcription_result").size(), results);
  ASSERT_TRUE(finish_voice().ok());
}

// Each recording arms the watchdog; its stop disarms it. Nothing is left asleep on the clock, however
// many recordings came before, and a later recording is still stopped at its maximum.
TEST_F(VoiceDictation, StoppedRecordingsLeaveNoWatchdogAsleep) {
  set_store("recording_max_seconds", 600);
  const int idle = clock.waiters();  // whatever else of the run sleeps on the shared clock
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(start_voice(1).ok());
    record_for(1s);
    ASSERT_TRUE(finish_voice().ok());
  }
  drive_until([&] { return clock.waiters() <= idle; });

  set_store("recording_max_seconds", 30);
  ASSERT_TRUE(start_voice(1).ok());
  record_for(30s);
  drive_until([&] { return !dictation::is_recording_active(*app); });
  // The stopped recording's row is written when its upload has answered.
  drive_until([&] { return history_rows().size() == 6u; });
  EXPECT_EQ(history_rows().size(), 6u);
}

TEST_F(VoiceDictation, StartRefusals) {
  {
    auto held = app->recording_operations.try_acquire();
    ASSERT_TRUE(held.has_value());
    auto refused = start_voice(1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "recording operation in progress");
  }
  auto none = drive([&] { return dictation::begin_voice_transcription(std::nullopt, app); });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "voice profile id required (configure triggers)");
  const auto error = events->payloads("recording_error").at(0);
  EXPECT_EQ(error, (json::Json{{"audio_saved", false},
                               {"history_recorded", false},
                               {"message", "voice profile id required (configure triggers)"},
                               {"source", "configuration"},
                               {"workflow_id", nullptr}}));
  EXPECT_EQ(states_of(*events).back(), "error");

  ASSERT_TRUE(start_voice(1).ok());
  auto again = start_voice(1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "recording already active");
  record_for(1s);
  ASSERT_TRUE(finish_voice().ok());
  auto nothing = finish_voice();
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "recording not active");
}

TEST_F(VoiceDictation, ContextBeginFailureAbortsTheStart) {
  service.route("POST", "/transcriptions/context/begin",
                fake_service::Reply::json({{"detail", "nope"}}, 500));
  auto started = start_voice(1);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().starts_with("context prefetch begin failed: ")) << started.error();
  const auto error = events->payloads("recording_error").at(0);
  EXPECT_EQ(error["source"], "dictation");
  EXPECT_EQ(error["message"], started.error());
  EXPECT_FALSE(error["workflow_id"].is_null());
  EXPECT_EQ(states_of(*events).back(), "error");
  EXPECT_FALSE(dictation::is_recording_active(*app));
  auto capture = app->audio.audio_capture.lock();
  EXPECT_FALSE(capture.value()->has_value());
}

}  // namespace
}  // namespace vellorand::workflow_testing
