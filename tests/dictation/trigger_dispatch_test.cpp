// The shared action callback (debounce, event, hand-over) and the dispatch table.
#include "dictation/trigger_dispatch.h"

#include <gtest/gtest.h>

#include "dictation/recording_state.h"
#include "dictation/voice_start.h"
#include "dictation/workflow_fixture.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;
using dictation::on_speechmike_action;

// Replaces the hand-over with a list, so the tests see which actions pass the debounce without
// starting a recording. Time comes from the fixture's clock and moves when a test advances it.
class TriggerCallback : public WorkflowFixture {
 protected:
  std::vector<std::string> dispatched;
  dictation::DispatchSpawner spawner = [this](const state::AppHandle&, std::string action) {
    dispatched.push_back(std::move(action));
  };
  std::shared_ptr<dictation::ActionDebounceMap> debounce = dictation::make_action_debounce_map();

  void fire(const std::string& action) { on_speechmike_action(app, *debounce, action, spawner); }
  std::size_t action_events() { return events->payloads("speechmike_action").size(); }
};

// The times are 0 (accepted), 200 (dropped), 300 (accepted), 549 (dropped) and 550 ms (accepted).
// If the dropped press at 200 had refreshed the stored time, the one at 300 would be just 100 ms
// old and be lost. The limit itself counts as far enough: 550 is exactly 250 after 300.
TEST_F(TriggerCallback, RepeatWithin250msIsDroppedAndDoesNotRefreshTheTime) {
  fire("profile:1");
  clock.advance(200ms);
  fire("profile:1");  // dropped
  clock.advance(100ms);
  fire("profile:1");  // 300 ms after the first accepted one
  EXPECT_EQ(dispatched, (std::vector<std::string>{"profile:1", "profile:1"}));
  EXPECT_EQ(action_events(), 2u);
  EXPECT_EQ(events->payloads("speechmike_action").at(0), json::Json("profile:1"));
  clock.advance(249ms);
  fire("profile:1");
  EXPECT_EQ(dispatched.size(), 2u);
  clock.advance(1ms);
  fire("profile:1");  // exactly 250 ms
  EXPECT_EQ(dispatched.size(), 3u);
}

TEST_F(TriggerCallback, OneMapSharedBySourcesAndPerAction) {
  // The hotkey and SpeechMike registrations share the map: the second source is dropped.
  auto hotkey = dictation::make_action_callback(app, debounce, spawner);
  // Both callbacks share one `debounce` pointer. With a map for each source, one press reported by
  // both would run twice, and for an action that toggles the recording the second run would undo
  // the first.
  auto speechmike = dictation::make_action_callback(app, debounce, spawner);
  hotkey("dual_transcription_reconcile");
  clock.advance(100ms);
  speechmike("dual_transcription_reconcile");
  speechmike("llm_post_treatment_default");  // another action: accepted
  speechmike("anything else");               // unknown names still produce the event
  EXPECT_EQ(dispatched, (std::vector<std::string>{"dual_transcription_reconcile",
                                                  "llm_post_treatment_default", "anything else"}));
  EXPECT_EQ(action_events(), 3u);
}

// A key storm: the page hears `hotkey_triggered` once per dispatch, not once per key.
TEST_F(TriggerCallback, AnAnnouncedTriggerIsEmittedOnlyForWhatIsDispatched) {
  for (int i = 0; i < 1000; ++i) {
    // The last argument names an additional event that is sent for accepted actions. It goes
    // through the same debounce, so 1000 presses over 999 ms announce four.
    on_speechmike_action(app, *debounce, "trigger_voice_transcription", spawner, "hotkey_triggered");
    clock.advance(1ms);
  }
  ASSERT_EQ(dispatched.size(), 4u);  // at 0, 250, 500 and 750 ms
  EXPECT_EQ(events->payloads("hotkey_triggered"),
            std::vector<json::Json>(dispatched.size(), json::Json("trigger_voice_transcription")));
  EXPECT_EQ(action_events(), dispatched.size());
  fire("profile:2");  // an unannounced source (a SpeechMike button)
  // `fire` passes no event name, so this count stays at four although the action itself is
  // accepted.
  EXPECT_EQ(events->payloads("hotkey_triggered").size(), 4u);
}

// An exception thrown while the guard is held marks the map as poisoned. The triggers must keep
// working after that, so both presses go through, at the cost of no longer filtering repeats.
TEST_F(TriggerCallback, PoisonedMapSkipsTheDebounce) {
  try {
    auto guard = debounce->lock();
    throw std::runtime_error("panic while holding the map");
  } catch (const std::runtime_error&) {
  }
  fire("profile:1");
  fire("profile:1");
  EXPECT_EQ(dispatched.size(), 2u);
}

TEST(TriggerParsing, ProfileActions) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"profile:42", 42},
      {"profile: 42 ", 42},
      {"profile:\u00a042\u3000", 42},
      {"profile:+7", 7},
      {"profile:18446744073709551615", 18446744073709551615ull},
      {"profile:18446744073709551616", std::nullopt},
      {"profile:-1", std::nullopt},
      {"profile:abc", std::nullopt},
      {"profile:", std::nullopt},
      {"profile:4 2", std::nullopt},
      {"Profile:42", std::nullopt},
      {"trigger_voice_transcription", std::nullopt},
  };
  for (const auto& [action, expected] : cases) {
    EXPECT_EQ(dictation::parse_profile_action(action), expected) << action;
  }
}

// Runs the dispatch table against the real workflow of the fixture, without the debounce in front,
// so two actions in a row are both carried out.
class TriggerDispatch : public WorkflowFixture {
 protected:
  void dispatch(const std::string& action) {
    drive([&] { dictation::dispatch_trigger_action(app, action); });
  }
  // Needs at least one `recording_state` event, because `back()` on an empty list is undefined.
  std::string last_state() { return events->payloads("recording_state").back()["state"]; }
};

TEST_F(TriggerDispatch, DualProfileIdFromTheStore) {
  // Just a non-negative whole number is taken as an id, and 0 is one. Nothing is converted: 2.5 is
  // not cut to 2, and the string "2" is not parsed.
  const std::vector<std::pair<json::Json, std::optional<std::uint64_t>>> cases = {
      {2, 2}, {0, 0}, {-3, std::nullopt}, {2.5, std::nullopt}, {"2", std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& [stored, expected] : cases) {
    set_store("dual_profile_id", stored);
    EXPECT_EQ(dictation::read_dual_profile_id(*app), expected) << stored.dump();
  }
}

TEST_F(TriggerDispatch, ProfileActionStartsAndStopsAVoiceRecording) {
  dispatch("profile: 42 ");
  ASSERT_TRUE(dictation::is_recording_active(*app));
  {
    // The inner block releases the session lock before the workflow goes on, since stopping the
    // recording has to reach the same session.
    auto session = app->recording_session.lock();
    EXPECT_EQ((*session.value())->profile_id, 42u);
    EXPECT_EQ((*session.value())->mode, "voice");
  }
  record_for(1s);
  dispatch("profile:9");  // any profile action stops the active recording
  EXPECT_FALSE(dictation::is_recording_active(*app));
  EXPECT_FALSE(edit_text().empty());
  // The row carries 42, the profile the recording began with. The 9 in the stopping action has no
  // effect.
  EXPECT_EQ(history_rows().at(0).profile_id, 42);
}

TEST_F(TriggerDispatch, PlainVoiceTriggerWithNothingActiveIsAConfigurationError) {
  // This action carries no profile id, so with nothing to stop it can't start a recording either.
  // The user is told through an error event and the "error" state.
  dispatch("trigger_voice_transcription");
  EXPECT_EQ(events->payloads("recording_error").at(0)["source"], "configuration");
  EXPECT_EQ(last_state(), "error");
  EXPECT_FALSE(dictation::is_recording_active(*app));
}

// The table ignores such names silently: no event and no request. The shared callback does differ
// here, as it emits its event before the name is looked at.
TEST_F(TriggerDispatch, UnknownAndMalformedActionsDoNothing) {
  for (const char* action : {"profile:-1", "profile:abc", "something_else"}) dispatch(action);
  EXPECT_TRUE(events->emitted().empty());
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(TriggerDispatch, DualActionStopsAVoiceRecordingThroughTheDualFinish) {
  set_store("dual_profile_id", 5);
  // Starts with profile 7 while the store names 5 for dual, so the upload shows which of the two
  // was used.
  dispatch("profile:7");
  ASSERT_TRUE(dictation::is_recording_active(*app));
  record_for(1s);
  dispatch("dual_transcription_reconcile");
  EXPECT_FALSE(dictation::is_recording_active(*app));
  // The dual finish sends the store's dual profile and inserts nothing.
  const auto requests = service.requests();
  auto upload = std::find_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.path == "/transcriptions"; });
  // An assertion rather than an expectation, because the next line dereferences `upload`.
  ASSERT_NE(upload, requests.end());
  EXPECT_EQ(upload->part("profile_id")->body, "5");
  // The text field stays empty: this finish inserts nothing, unlike the voice stop above, which
  // leaves text there.
  EXPECT_EQ(edit_text(), "");
  EXPECT_EQ(events->payloads("history_updated").at(0), (json::Json{{"source", "stream"}}));
}

TEST_F(TriggerDispatch, DualActionStartsADualRecordingAndTheVoiceTriggerStopsIt) {
  dispatch("dual_transcription_reconcile");
  ASSERT_TRUE(dictation::is_recording_active(*app));
  {
    auto session = app->recording_session.lock();
    EXPECT_EQ((*session.value())->mode, "dual");
  }
  record_for(1s);
  // The same action is a configuration error when nothing is recording. Here it finds an active
  // session and stops it, although that session was started in dual mode.
  dispatch("trigger_voice_transcription");
  EXPECT_FALSE(dictation::is_recording_active(*app));
  EXPECT_EQ(last_state(), "idle");
}

}  // namespace
}  // namespace vellorand::workflow_testing
