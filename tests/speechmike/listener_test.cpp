// The listener's turns on a fake clock: report masks, baselines and rising edges, connection changes
// and reconnect attempts.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "speechmike/fake_hid.h"
#include "speechmike/speechmike_listener.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/recording_events.h"
#include "support/scoped_env.h"

namespace vellorand::speechmike {
namespace {

using namespace std::chrono_literals;
using testing::FakeHid;
using testing::ReadError;
using vellorand::testing::LogCapture;
using vellorand::testing::ScopedEnv;

// Drives the listener that turns SpeechMike reports into actions and connection changes into
// status callbacks. Some tests call turn themselves and move a FakeClock between turns; others run
// run_speechmike_listener, on a real thread where its sleeping and waking is under test.
// make_state routes both callbacks into a Seen, which is what the tests compare, next to the calls
// FakeHid recorded. With a real thread the test must see the listener waiting on the clock before
// it advances it, or the wait would be counted from the later time.
constexpr std::uint16_t kVid = 0x0911;
constexpr std::uint16_t kPid = 0x0C1C;

// The mask is two bytes, low byte first. Reports of 10 bytes or more carry it at index 8 and 9 and
// whatever follows is ignored, so 0x02, 0x80 there give 0x8002 despite the 0xAA and 0xBB behind
// them. In the shorter cases it is the last two bytes: of four bytes ending in 0x04, 0x00 it is
// 0x0004. Fewer than two bytes give no mask.
TEST(ReportMask, TakenByReportLength) {
  const std::vector<std::pair<Report, std::optional<std::uint16_t>>> cases = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}, 0x0100},
      {{9, 9, 9, 9, 9, 9, 9, 9, 0x02, 0x80, 0xAA, 0xBB}, 0x8002},
      {{0x00, 0x01}, 0x0100},
      {{0xFF, 0xFF, 0x04, 0x00}, 0x0004},
      {{1, 2, 3, 4, 5, 6, 7, 0x20, 0x00}, 0x0020},
      {{0x01}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [report, expected] : cases) {
    SCOPED_TRACE(report_text(report));
    EXPECT_EQ(report_mask(report), expected);
  }
}

// What the callbacks saw, from the listener's thread.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> actions;
  std::vector<bool> statuses;
  // Empties the list, so each call returns only what fired since the last one. status_list keeps
  // the whole history instead.
  std::vector<std::string> take_actions() {
    std::lock_guard lock(mutex);
    return std::exchange(actions, {});
  }
  std::vector<bool> status_list() {
    std::lock_guard lock(mutex);
    return statuses;
  }
};

// A null device starts the state unconnected. The callbacks hold seen by reference and run on
// whichever thread runs the turn, so seen must outlive the listener's last turn, and its mutex is
// needed once that is another thread.
std::shared_ptr<SpeechMikeState> make_state(Clock& clock, std::shared_ptr<SpeechMikeDevice> device,
                                            Seen& seen, SpeechMikeActionMap actions) {
  auto state = std::make_shared<SpeechMikeState>(speechmike_config_from_env(), std::move(device), clock);
  EXPECT_TRUE(set_speechmike_actions(*state, std::move(actions)).ok());
  EXPECT_TRUE(set_speechmike_callback(*state, [&seen](const std::string& action) {
                std::lock_guard lock(seen.mutex);
                seen.actions.push_back(action);
              }).ok());
  EXPECT_TRUE(set_speechmike_status_callback(*state, [&seen](bool connected) {
                std::lock_guard lock(seen.mutex);
                seen.statuses.push_back(connected);
              }).ok());
  return state;
}

// Takes only the first report of a mock press, so that a test decides itself whether and when the
// button is released.
Report mask_report(std::uint16_t mask) {
  return mock_press_reports(mask).front();
}

// One report (or none) at a moment after the connection; the turn runs at that moment.
struct Step {
  // Counted from the start of the case, not from the previous step, so steps must be in ascending
  // order.
  std::chrono::milliseconds at;
  std::optional<Report> report;
};

struct EdgeCase {
  std::string name;
  // Text for the cool-down variable; none leaves the built-in default in force.
  std::optional<std::string> cooldown;
  SpeechMikeActionMap actions;
  std::vector<Step> steps;
  // Compared in order: mask 0x0102 fires profile:2 for F1 before profile:1 for REC.
  std::vector<std::string> fired;
};

// An action fires for a bit that is set now and was clear in the report before. With the masks 0,
// 0x0100, 0x0100, 0x0300 the newly set bits are 0x0100, none and 0x0200, so REC fires once and
// STOP once. The first report only sets the baseline, and reports within the cool-down fire
// nothing but still update it. The rows place the default cool-down between 500 ms, where a press
// is swallowed, and 800 ms, where one fires.
TEST(SpeechMikeListener, RisingEdgesAfterTheBaselineAndTheCooldownFireTheirActions) {
  const SpeechMikeActionMap rec = {{"REC", "profile:1"}};
  const Report zero = mask_report(0);
  const std::vector<EdgeCase> cases = {
      {"REC held while plugged in only sets the baseline",
       std::nullopt,
       rec,
       {{0ms, mask_report(0x0100)}, {1000ms, mask_report(0x0100)}},
       {}},
      {"REC released and pressed again after the cool-down fires",
       std::nullopt,
       rec,
       {{0ms, mask_report(0x0100)}, {1000ms, zero}, {1100ms, mask_report(0x0100)}},
       {"profile:1"}},
      {"REC 500 ms after connecting does nothing; pressed again later it fires",
       std::nullopt,
       rec,
       {{0ms, zero}, {500ms, mask_report(0x0100)}, {600ms, zero}, {1000ms, mask_report(0x0100)}},
       {"profile:1"}},
      {"default cool-down swallows a press 100 ms after connecting",
       std::nullopt,
       rec,
       {{0ms, zero}, {100ms, mask_report(0x0100)}},
       {}},
      {"cool-down 0: only the first report after the connection is swallowed",
       "0",
       rec,
       {{0ms, zero}, {100ms, mask_report(0x0100)}},
       {"profile:1"}},
      {"REC and F1 in one report fire both",
       std::nullopt,
       {{"REC", "profile:1"}, {"F1", "profile:2"}},
       {{0ms, zero}, {800ms, mask_report(0x0102)}},
       {"profile:2", "profile:1"}},
      {"a held button fires once; another rising beside it fires alone",
       std::nullopt,
       {{"REC", "profile:1"}, {"STOP", "profile:3"}},
       {{0ms, zero},
        {800ms, mask_report(0x0100)},
        {900ms, mask_report(0x0100)},
        {1000ms, mask_report(0x0300)}},
       {"profile:1", "profile:3"}},
      {"bit 0x0040 has no name and fires nothing",
       std::nullopt,
       {{"REC", "profile:1"}, {"COMMAND", "profile:4"}, {"SCAN_SUCCESS", "profile:5"}},
       {{0ms, zero}, {800ms, mask_report(0x0040)}},
       {}},
      {"a mapping keyed by the number 256 never fires",
       std::nullopt,
       {{"256", "profile:9"}},
       {{0ms, zero}, {800ms, mask_report(0x0100)}},
       {}},
      {"a 2-byte report carries its mask in those bytes; a 1-byte report is ignored",
       std::nullopt,
       rec,
       {{0ms, zero}, {800ms, Report{0x01}}, {900ms, Report{0x00, 0x01}}},
       {"profile:1"}},
      {"an unmapped button fires nothing, a falling edge neither",
       std::nullopt,
       rec,
       {{0ms, zero}, {800ms, mask_report(0x0200)}, {900ms, zero}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before make_state, which reads the configuration from the environment.
    ScopedEnv env("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", c.cooldown);
    FakeClock clock;
    Seen seen;
    auto device = std::make_shared<MockSpeechMikeDevice>();
    auto state = make_state(clock, device, seen, c.actions);
    SpeechMikeListener listener(state, std::make_shared<FakeHid>(), ListenerOptions{100ms, kVid, kPid, true});
    listener.start();
    auto elapsed = 0ms;
    for (const auto& step : c.steps) {
      // Moves the clock by the difference: steps at 800 ms and 900 ms advance it by 800 and then
      // by 100.
      clock.advance(step.at - elapsed);
      elapsed = step.at;
      if (step.report) {
        // Queued before the turn, so that the turn at this moment is the one that reads it.
        ASSERT_TRUE(queue_mock_speechmike_press(*state, *device, *step.report).ok());
      }
      listener.turn();
    }
    EXPECT_EQ(seen.take_actions(), c.fired);
    // The connection is reported once, at the change, and not again at later turns.
    EXPECT_EQ(seen.status_list(), (std::vector<bool>{true}));
  }
}

class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELLORAND_HID_TRACE", std::nullopt)
        .set("VELLORAND_SPEECHMIKE_INTERFACE", std::nullopt)
        .set("VELLORAND_SPEECHMIKE_USAGE_PAGE", std::nullopt)
        .set("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", std::nullopt);
    hid_->add_device("sm", kVid, kPid, 0xFF80);
  }
  // One turn every 100 ms for `duration`.
  void run_for(std::chrono::milliseconds duration) {
    // Turns first and advances afterwards: 300 ms from 100 ms on means turns at 100, 200 and 300
    // ms, with the clock left at 400 ms.
    for (auto t = 0ms; t < duration; t += 100ms) {
      listener_.turn();
      clock_.advance(100ms);
    }
  }

  ScopedEnv env_;
  FakeClock clock_;
  Seen seen_;
  std::shared_ptr<FakeHid> hid_ = std::make_shared<FakeHid>();
  // Members are initialised in the order of declaration, so clock_ and seen_ must stand above
  // state_, and state_ and hid_ above listener_.
  std::shared_ptr<SpeechMikeState> state_ = make_state(clock_, nullptr, seen_, {{"REC", "profile:1"}});
  SpeechMikeListener listener_{state_, hid_, ListenerOptions{100ms, kVid, kPid, false}};
};

TEST_F(Reconnect, AFailedReadDisconnectsRetriesEveryTwoSecondsQuietlyAndReconnects) {
  listener_.start();
  listener_.turn();  // opens at once
  EXPECT_EQ(seen_.status_list(), (std::vector<bool>{true}));
  EXPECT_EQ(hid_->enumerations(), 1);

  // Scripted only after the open, whose test read would otherwise have taken the error.
  hid_->script_read("sm", ReadError{"No such device"});
  hid_->remove_all_devices();
  LogCapture logs;
  clock_.advance(100ms);
  run_for(300ms);  // the failed read, the drop, then the disconnection
  EXPECT_EQ(seen_.status_list(), (std::vector<bool>{true, false}));
  EXPECT_EQ(hid_->closed(), (std::vector<std::string>{"sm"}));
  EXPECT_TRUE(logs.contains("[INFO][app_lib::speechmike] SpeechMike device disconnected."));
  const std::size_t lines_before_retries = logs.lines().size();

  run_for(1600ms);  // up to 1.9 s after the first open
  // The turns so far ran up to 1900 ms. The wait counts from the last attempt, at 0 ms, and not
  // from the disconnection, so none is due yet.
  EXPECT_EQ(hid_->enumerations(), 1);
  // Turns from 2000 to 5300 ms, which cover the attempts at 2000 and 4000 ms and stop short of the
  // one at 6000 ms.
  run_for(3400ms);  // attempts at 2 s and 4 s
  EXPECT_EQ(hid_->enumerations(), 3);
  const auto lines = logs.lines();
  // While the device stays away, the repeated attempts may log at debug level only, or the log
  // would gain a line every two seconds.
  for (std::size_t i = lines_before_retries; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find("[DEBUG]"), std::string::npos) << lines[i];

  hid_->add_device("sm", kVid, kPid, 0xFF80);
  // Turns from 5400 to 7300 ms; the single attempt at 6000 ms finds the device, the fourth
  // enumeration in all.
  run_for(2000ms);
  EXPECT_EQ(seen_.status_list(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(hid_->enumerations(), 4);
  EXPECT_TRUE(logs.contains("[INFO][app_lib::speechmike] SpeechMike device connected."));

  // The new connection starts a new baseline: the first report after it fires nothing.
  hid_->script_read("sm", mask_report(0x0100));
  // Puts the report at 8400 ms, well past the cool-down of the reconnection at 6000 ms, so it is
  // the new baseline alone that keeps REC from firing.
  clock_.advance(1000ms);
  run_for(100ms);
  EXPECT_TRUE(seen_.take_actions().empty());
}

TEST_F(Reconnect, AFailedLedWriteDropsTheDeviceAtTheNextTurn) {
  listener_.start();
  listener_.turn();
  hid_->fail_writes("sm", "Broken pipe");
  auto failed = request_speechmike_led(*state_, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "led update failed: Broken pipe");
  // The interface is still listed, but the next attempt is due 2 s after the first, so within
  // these two turns no reconnection can hide the drop.
  run_for(200ms);
  EXPECT_EQ(seen_.status_list(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(speechmike_is_connected(*state_, false));
  // The second argument is the mock flag: with it the answer is true even though the device slot
  // has been emptied.
  EXPECT_TRUE(speechmike_is_connected(*state_, true)) << "mock hardware counts as connected";
}

TEST(RunSpeechMikeListener, PollsEvery100MsUntilStoppedAndReportsTheMockAsConnected) {
  ScopedEnv env("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", std::nullopt);
  FakeClock clock(/*auto_advance=*/true);
  Seen seen;
  auto device = std::make_shared<MockSpeechMikeDevice>();
  auto state = make_state(clock, device, seen, {{"REC", "profile:1"}});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The press ends the run: its action sets the stop flag.
  ASSERT_TRUE(set_speechmike_callback(*state, [&seen, stop](const std::string& action) {
                std::lock_guard lock(seen.mutex);
                seen.actions.push_back(action);
                stop->store(true);
              }).ok());
  // Nine empty masks come first. One report is read per poll, so the press is read at 900 ms,
  // after the baseline and past the default cool-down.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(queue_mock_speechmike_press(*state, *device, mask_report(0)).ok());
  ASSERT_TRUE(queue_mock_speechmike_press(*state, *device, mask_report(0x0100)).ok());
  LogCapture logs;
  // Runs on this thread and returns once the action has set stop; the clock advances by itself, so
  // no real time passes in the sleeps.
  run_speechmike_listener(state, stop, std::make_shared<FakeHid>(), ListenerOptions{100ms, kVid, kPid, true});
  EXPECT_EQ(seen.take_actions(), (std::vector<std::string>{"profile:1"}));
  EXPECT_EQ(seen.status_list(), (std::vector<bool>{true}));
  // Ten reports are read at 0, 100 and so on up to 900 ms, which takes nine sleeps of 100 ms.
  EXPECT_EQ(clock.slept(), 900ms) << "one poll between two queued reports, none once the queue is empty";
  EXPECT_TRUE(logs.contains("SpeechMike listener thread started"));
  EXPECT_TRUE(logs.contains("SpeechMike listener thread stopped"));
}

// Waits for something the listener's thread does, in real time: the fake clock stands still.
template <class Ready>
bool soon(Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + vellorand::testing::kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Without a device to poll the thread does not wake every poll interval: it sleeps until its reconnect
// attempt, or with mock hardware until a press is queued, and a stop wakes it at once.
TEST(RunSpeechMikeListener, WithoutADeviceToPollItSleepsUntilTheRetryOrAQueuedPress) {
  // With a cool-down of 0 only the first report is swallowed, so a press one poll later can fire.
  ScopedEnv env("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", "0");
  for (const bool mock : {true, false}) {
    SCOPED_TRACE(mock ? "mock hardware" : "no device");
    FakeClock clock;  // moves only when told
    Seen seen;
    auto device = mock ? std::make_shared<MockSpeechMikeDevice>() : nullptr;
    auto state = make_state(clock, device, seen, {{"REC", "profile:1"}});
    auto hid = std::make_shared<FakeHid>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread listener([&] {
      run_speechmike_listener(state, stop, hid, ListenerOptions{100ms, kVid, kPid, mock});
    });
    // One waiter means that the listener has finished its first turn and is asleep.
    ASSERT_TRUE(soon([&] { return clock.waiters() == 1; }));
    if (mock) {
      // Both reports are there before the one wake-up (queued apart, the listener could read the first
      // before the second came): the arrival wakes it for the first; the second waits one poll interval.
      ASSERT_TRUE(device->queue_report(mask_report(0x0000)).ok());
      ASSERT_TRUE(queue_mock_speechmike_press(*state, *device, mask_report(0x0100)).ok());
      // slept already reads 100 ms although the clock has not moved: a poll is counted when it
      // begins. Together with the waiter this shows that the first report was read and the thread
      // is waiting for the second.
      ASSERT_TRUE(soon([&] { return clock.slept() == 100ms && clock.waiters() == 1; }));
      clock.advance(100ms);
      // take_actions empties the list at each look, which works here because a single action is
      // expected; two arriving apart would be lost between looks.
      EXPECT_TRUE(soon([&] { return seen.take_actions() == std::vector<std::string>{"profile:1"}; }));
      ASSERT_TRUE(soon([&] { return clock.waiters() == 1; }));
      EXPECT_EQ(clock.slept(), 100ms) << "no poll once the queue is empty";
    } else {
      EXPECT_EQ(hid->enumerations(), 1);
      clock.advance(1900ms);
      // A real pause: an attempt made too early can only be noticed by giving the thread time to
      // make it.
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(hid->enumerations(), 1) << "no attempt before the retry";
      // Completes the 2000 ms since the first attempt, so exactly one more is due.
      clock.advance(100ms);
      EXPECT_TRUE(soon([&] { return hid->enumerations() == 2; }));
      // Waiting for a retry is not counted as a poll, so slept stays at 0.
      EXPECT_EQ(clock.slept(), 0ms);
    }
    // The flag is set before the wake-up; the other way round the thread could wake, find no stop
    // and go back to sleep.
    stop->store(true);
    wake_speechmike_listener(*state);
    // Joined inside the loop, because the thread uses this round's locals by reference.
    listener.join();
  }
}

// With arrival notices the listener without a device tries to open for the retry window after its start,
// then sleeps until a HID interface arrives: a SpeechMike plugged in later is opened at once, with no
// poll or retry period in between, and an unplugging starts the window again.
TEST(RunSpeechMikeListener, WithArrivalNoticesItSleepsUntilADeviceArrivesAndOpensItAtOnce) {
  ScopedEnv env("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", "0");
  FakeClock clock;  // moves only when told
  Seen seen;
  auto state = make_state(clock, nullptr, seen, {{"REC", "profile:1"}});
  auto hid = std::make_shared<FakeHid>();
  // While init fails enumerate is not reached, so this phase counts attempts by init_calls.
  hid->fail_init("hid.dll failed to load");  // as under Wine: each attempt loads the library again
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ListenerOptions options{100ms, kVid, kPid, false};
  options.arrival_notices = true;
  std::thread listener([&] { run_speechmike_listener(state, stop, hid, options); });
  // Called before each advance, so that the listener has set its deadline against the present time
  // first.
  const auto waiting = [&] { return soon([&] { return clock.waiters() == 1; }); };

  // Attempts every 2 s while the retry window lasts; past it, one late attempt and then none however long
  // nothing arrives.
  ASSERT_TRUE(soon([&] { return hid->init_calls() == 1; }));
  ASSERT_TRUE(waiting());
  clock.advance(kReconnectInterval);
  ASSERT_TRUE(soon([&] { return hid->init_calls() == 2; }));
  ASSERT_TRUE(waiting());
  // One jump past both the next attempt and the end of the window: the attempt that was due is
  // still made, the third, and no further one is planned.
  clock.advance(kArrivalRetryWindow + 1s);
  ASSERT_TRUE(soon([&] { return hid->init_calls() == 3; }));
  ASSERT_TRUE(waiting());
  clock.advance(1h);
  // Gives the thread real time to make an attempt that should not happen.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(hid->init_calls(), 3) << "no attempt without an arrival";
  EXPECT_EQ(clock.slept(), 0ms) << "no poll without a device";

  // Plugged in: opened at the arrival, the clock standing still.
  hid->fail_init(std::nullopt);
  // The device is listed and init works before the notice is sent, since the notice sets off the
  // attempt at once and nothing would repeat it.
  hid->add_device("sm", kVid, kPid, 0xFF80);
  notify_speechmike_arrival(*state);
  // The clock has not been moved since the hour passed, so only the notice can have led to this
  // connection.
  EXPECT_TRUE(soon([&] { return seen.status_list() == std::vector<bool>{true}; }));
  EXPECT_EQ(hid->opened(), std::vector<std::string>{"sm"});

  // Unplugged (its read fails): looked for again while the window lasts, then waited for.
  hid->script_read("sm", ReadError{"No such device"});
  hid->remove_all_devices();
  // Moves on poll by poll until the disconnection is reported, at most 40 polls or 4 s. The short
  // real pause lets the thread finish its turn before the next look.
  for (int i = 0; i < 40 && seen.status_list().size() < 2; ++i) {
    ASSERT_TRUE(waiting());
    clock.advance(100ms);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(soon([&] { return seen.status_list() == std::vector<bool>{true, false}; }));
  ASSERT_TRUE(waiting());
  // The number of polls in the loop may vary, so the following counts are taken relative to this
  // value.
  const int at_unplug = hid->enumerations();
  clock.advance(kReconnectInterval);
  ASSERT_TRUE(soon([&] { return hid->enumerations() == at_unplug + 1; }));
  ASSERT_TRUE(waiting());
  // The same jump as before the arrival: the attempt already due is made, and then the hour below
  // passes without another.
  clock.advance(kArrivalRetryWindow + 1s);
  ASSERT_TRUE(soon([&] { return hid->enumerations() == at_unplug + 2; }));
  ASSERT_TRUE(waiting());
  clock.advance(1h);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(hid->enumerations(), at_unplug + 2);

  stop->store(true);
  wake_speechmike_listener(*state);
  listener.join();
}

TEST(RunSpeechMikeListener, APoisonedSlotEndsTheThreadWithItsText) {
  FakeClock clock(/*auto_advance=*/true);
  Seen seen;
  auto state = make_state(clock, std::make_shared<MockSpeechMikeDevice>(), seen, {});
  try {
    // The exception leaves this scope while held is alive, which poisons the slot; a later lock
    // then throws instead of handing out the device.
    auto held = state->device.lock();
    throw std::runtime_error("failure while the device slot is held");
  } catch (const std::runtime_error&) {
  }
  SpeechMikeListener listener(state, std::make_shared<FakeHid>(), ListenerOptions{100ms, kVid, kPid, true});
  // Stands outside the expected throw: start must succeed with the poisoned slot, and the first
  // turn is what fails.
  listener.start();
  EXPECT_THROW(
      {
        try {
          listener.turn();
        } catch (const std::logic_error& e) {
          // Checks the text here and rethrows, since EXPECT_THROW checks only the type.
          EXPECT_STREQ(e.what(), "speechmike device");
          throw;
        }
      },
      std::logic_error);
}

TEST(ForwardSpeechMikeStatus, ToAllWindowsThenBadgeThenMain) {
  vellorand::testing::RecordingEvents events;
  // All three sends are expected below although emitting fails, so the forwarding must not stop at
  // the first error.
  events.fail_with = "no such window";  // a failure does not stop the others
  forward_speechmike_status(events, false);
  std::vector<std::string> sent;
  for (const auto& e : events.emitted()) sent.push_back(e.window + " " + e.event + " " + e.payload.dump());
  // Compares order as well as content: "*" for all windows comes first, then badge, then main,
  // each with the bare value false as its payload.
  EXPECT_EQ(sent, (std::vector<std::string>{"* speechmike_status false", "badge speechmike_status false",
                                            "main speechmike_status false"}));
}

}  // namespace
}  // namespace vellorand::speechmike
