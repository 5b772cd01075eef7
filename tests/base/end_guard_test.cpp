#include "base/end_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/log_capture.h"

namespace vellorand {
namespace {

using namespace std::chrono_literals;

// What the guard would do to the process: recorded, and awaited on the event.
struct Ended {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> code;
  int times = 0;

  EndGuard::EndProcess action() {
    return [this](int c) {
      std::lock_guard lock(mutex);
      code = c;
      ++times;
      changed.notify_all();
    };
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return code.has_value(); });
  }
  bool seen() {
    std::lock_guard lock(mutex);
    return code.has_value();
  }
};

// Waits until the guard's thread is back waiting on the clock: whatever the last advance made due has run.
void settled(FakeClock& clock) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (clock.waiters() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

TEST(EndGuard, AnEndHeldPastItsBoundEndsTheProcessAndNamesTheStep) {
  testing::LogCapture log;
  FakeClock clock;
  Ended ended;
  EndGuard guard(clock, ended.action());
  guard.arm(8000ms, "the stop request");
  guard.step("the shell's teardown");
  settled(clock);
  clock.advance(7999ms);
  settled(clock);
  EXPECT_FALSE(ended.seen()) << "ended before its bound";
  clock.advance(1ms);
  ASSERT_TRUE(ended.wait());
  EXPECT_EQ(*ended.code, 0);
  EXPECT_TRUE(
      log.contains("The program did not end within 8000 ms of the stop request (held in the shell's "
                   "teardown); it ends now with 0"));
}

TEST(EndGuard, ALaterRequestKeepsTheFirstDeadlineAndGivesItsCode) {
  FakeClock clock;
  Ended ended;
  EndGuard guard(clock, ended.action());
  guard.arm(8000ms, "the stop request");
  settled(clock);
  clock.advance(5s);
  settled(clock);
  guard.exit_code(3);             // the loop ended with a failure's code
  guard.arm(8000ms, "the quit");  // the event loop ended because of the request: same end
  clock.advance(3s);
  ASSERT_TRUE(ended.wait()) << "the second arm moved the deadline";
  EXPECT_EQ(ended.times, 1);
  EXPECT_EQ(*ended.code, 3) << "a held end turned the program's code into another";
}

}  // namespace
}  // namespace vellorand
