// The recording state, its events, the session slot and the commands that only choose a finish.
#include "dictation/recording_state.h"

#include <gtest/gtest.h>

#include "dictation/dual_workflow.h"
#include "dictation/recording_commands.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "dictation/workflow_fixture.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;

// Adds nothing to WorkflowFixture except a suite name of its own. The tests call the dictation
// functions on the fixture's app, then read back the events, the history rows and the edit text.
// Calls that start or finish a recording go through drive or start_voice, while plain state
// queries are called directly.
class RecordingState : public WorkflowFixture {};

TEST_F(RecordingState, SetMapsExactNamesAndEmitsToAllThenBadgeThenMain) {
  // Matching is exact and case-sensitive: "Recording" and the empty string are stored as "idle",
  // and the call still succeeds rather than reporting an unknown name.
  const std::vector<std::pair<std::string, std::string>> cases = {{"recording", "recording"},
                                                                  {"processing", "processing"},
                                                                  {"error", "error"},
                                                                  {"Recording", "idle"},
                                                                  {"", "idle"},
                                                                  {"idle", "idle"}};
  for (const auto& [value, stored] : cases) {
    events->clear();
    ASSERT_TRUE(dictation::set_recording_state(*app, value).ok());
    const auto sent = events->emitted();
    // Each set sends exactly three events. This has to be an ASSERT, because the lines below index
    // into the list.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].window, "*");
    EXPECT_EQ(sent[1].window, "badge");
    EXPECT_EQ(sent[2].window, "main");
    EXPECT_EQ(sent[0].payload["state"], stored) << value;
    // Exact equality works because the time comes from the fixture's clock, which nothing advances
    // between the set and this check.
    EXPECT_EQ(
        sent[0].payload["timestamp_ms"],
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count());
  }
}

TEST_F(RecordingState, GetReportsTheStoredStateWithTheQueryTime) {
  ASSERT_TRUE(dictation::set_recording_state(*app, "processing").ok());
  auto first = dictation::get_recording_state(*app);
  // Moving the clock between two reads of one stored state tells query time from set time: a
  // timestamp saved by the set would give a difference of 0, not 5.
  clock.advance(5ms);
  auto second = dictation::get_recording_state(*app);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value()["state"], "processing");
  EXPECT_EQ(second.value()["state"], "processing");
  EXPECT_EQ(second.value()["timestamp_ms"].get<std::uint64_t>() -
                first.value()["timestamp_ms"].get<std::uint64_t>(),
            5u);
  // Index 0 of the dump is the opening brace, so a key found at index 1 is the first one.
  EXPECT_EQ(first.value().dump().find("\"state\""), 1u);  // "state" first, then "timestamp_ms"
}

TEST_F(RecordingState, PoisonedSlotsReportLock) {
  // The guard must still be alive when the exception leaves the block: its destruction during
  // unwinding is what poisons the slot. The catch only keeps the test running.
  try {
    auto guard = app->recording_state.lock();
    throw std::runtime_error("panic");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(dictation::get_recording_state(*app).error(), "lock");
  EXPECT_EQ(dictation::set_recording_state(*app, "idle").error(), "lock");
  try {
    auto guard = app->recording_session.lock();
    throw std::runtime_error("panic");
  } catch (const std::runtime_error&) {
  }
  // This query returns a plain bool and cannot report the lock failure, so a poisoned session slot
  // reads as not active.
  EXPECT_FALSE(dictation::is_recording_active(*app));
  EXPECT_EQ(dictation::check_recording_session(*app, std::nullopt).error(), "lock");
  EXPECT_EQ(dictation::stop_active_recording(app).error(), "lock");
}

TEST_F(RecordingState, RecordingErrorKeysComeOutSorted) {
  // The two flags differ on purpose, so swapping audio_saved and history_recorded would change the
  // expected text.
  dictation::emit_recording_error(*app, "audio", "device gone", std::string("wf"), true, false);
  const auto sent = events->emitted();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      sent[0].payload.dump(),
      R"({"audio_saved":true,"history_recorded":false,"message":"device gone","source":"audio","workflow_id":"wf"})");
  EXPECT_EQ(sent[1].window, "badge");
  EXPECT_EQ(sent[2].window, "main");
}

TEST_F(RecordingState, SessionCheckWithAnExpectedWorkflow) {
  ASSERT_TRUE(start_voice(1).ok());
  std::string workflow;
  {
    // The id is copied out in an inner scope so that the guard is released before the calls below
    // lock the same slot.
    auto slot = app->recording_session.lock();
    workflow = *(*slot.value())->workflow_id;
  }
  auto other = dictation::check_recording_session(*app, std::string("another"));
  EXPECT_EQ(other.error(), "recording session changed");
  EXPECT_TRUE(dictation::is_recording_active(*app));
  // The id is checked before the session is taken. A refused finish leaves the recording running,
  // which lets the matching id finish it below.
  auto voice = drive([&] { return dictation::finish_voice_transcription(app, std::string("another")); });
  EXPECT_EQ(voice.error(), "recording session changed");
  EXPECT_TRUE(dictation::is_recording_active(*app));
  record_for(1s);
  auto stopped = drive([&] { return dictation::finish_voice_transcription(app, workflow); });
  EXPECT_TRUE(stopped.ok());
}

TEST_F(RecordingState, ToggleStartsThenStops) {
  auto started = drive([&] { return dictation::toggle_voice_transcription_for_profile(app, 4); });
  ASSERT_TRUE(started.ok());
  EXPECT_TRUE(started.value().is_null());
  record_for(1s);
  // The stop is given profile 99, yet the row holds 4: the profile is fixed when the recording
  // starts.
  auto stopped = drive([&] { return dictation::toggle_voice_transcription_for_profile(app, 99); });
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped.value().is_null());
  EXPECT_EQ(history_rows().at(0).profile_id, 4);
  EXPECT_FALSE(edit_text().empty());
}

TEST_F(RecordingState, StopActiveRecordingChoosesTheFinishByMode) {
  auto none = drive([&] { return dictation::stop_active_recording(app); });
  EXPECT_EQ(none.error(), "recording not active");
  EXPECT_TRUE(events->emitted().empty());

  ASSERT_TRUE(start_voice(1).ok());
  record_for(1s);
  auto voice = drive([&] { return dictation::stop_active_recording(app); });
  ASSERT_TRUE(voice.ok());
  EXPECT_TRUE(voice.value().contains("text"));  // the service's reply
  EXPECT_FALSE(edit_text().empty());

  ASSERT_TRUE(drive([&] { return dictation::begin_recording_workflow(app); }).ok());
  record_for(1s);
  auto dual = drive([&] { return dictation::stop_active_recording(app); });
  ASSERT_TRUE(dual.ok());
  // The first 20 characters run from the opening brace through null, so this checks both that
  // recording_id comes first and that it is null.
  EXPECT_EQ(dual.value().dump().substr(0, 20), R"({"recording_id":null)");
  EXPECT_TRUE(dual.value()["backend_response"].contains("text"));
}

TEST_F(RecordingState, StopVoiceTranscriptionStopsADualRecordingWithTheVoiceFinish) {
  ASSERT_TRUE(drive([&] { return dictation::begin_recording_workflow(app); }).ok());
  record_for(1s);
  // Unlike stop_active_recording, this call does not choose by mode, so the reply's text sits at
  // the top level and not under backend_response.
  auto stopped = drive([&] { return dictation::stop_voice_transcription(app); });
  ASSERT_TRUE(stopped.ok());
  // The voice finish inserts; a dual session has no target window, so the remembered one is used.
  EXPECT_EQ(edit_text(), stopped.value()["text"]);
}

}  // namespace
}  // namespace vellorand::workflow_testing
