#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/channel.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/tasks.h"
#include "recording_operations/recording_operations_lock.h"
#include "support/patience.h"

namespace vellorand {
namespace {

using namespace std::chrono_literals;

TEST(Guarded, ExceptionInsideCriticalSectionPoisonsWithFailureText) {
  Guarded<int> slot(7, "recording session lock poisoned");
  {
    auto guard = slot.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 8;
  }
  EXPECT_FALSE(slot.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = slot.lock();
        **guard = 9;
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(slot.is_poisoned());
  auto again = slot.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "recording session lock poisoned");
}

TEST(Guarded, AGuardCreatedDuringUnwindingDoesNotPoison) {
  Guarded<int> slot("lock");
  try {
    throw std::runtime_error("outer");
  } catch (...) {
    auto guard = slot.lock();  // taken inside a handler, released normally
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_FALSE(slot.is_poisoned());
}

TEST(Channel, RendezvousTrySendTellsItsTwoFailuresApart) {
  auto [tx, rx] = make_channel<int>(0);
  auto nobody = tx.try_send(1);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->first, SendError::NoReceiverWaiting);
  EXPECT_EQ(nobody->second, 1);

  std::thread receiver([&rx] { EXPECT_EQ(rx.recv(), 2); });
  // Once the receiver is blocked in recv, a try_send goes straight through.
  std::optional<std::pair<SendError, int>> result;
  do {
    result = tx.try_send(2);
    if (result) std::this_thread::sleep_for(1ms);
  } while (result);
  receiver.join();

  { auto gone = std::move(rx); }
  auto disconnected = tx.try_send(3);
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->first, SendError::Disconnected);
  EXPECT_FALSE(tx.send(4));
}

TEST(Channel, RendezvousBlockingSendWaitsForTheReceiver) {
  auto [tx, rx] = make_channel<int>(0);
  std::atomic<bool> sent{false};
  std::thread sender([&, tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send(5));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load()) << "send returned with nobody receiving";
  EXPECT_EQ(rx.recv(), 5);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Channel, ClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<std::string>(kUnbounded);
  auto tx2 = tx;
  tx.send("a");
  { auto drop = std::move(tx); }
  tx2.send("b");
  { auto drop = std::move(tx2); }
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);
  auto r = rx.recv_for(1s);
  ASSERT_TRUE(std::holds_alternative<RecvError>(r));
  EXPECT_EQ(std::get<RecvError>(r), RecvError::Disconnected);
}

TEST(Channel, BoundedTrySendReportsFull) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_FALSE(tx.try_send(1));
  auto full = tx.try_send(2);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->first, SendError::Full);
  EXPECT_EQ(rx.try_recv(), 1);
}

TEST(Channel, ReplyTimeOutFollowsTheInjectedClock) {
  FakeClock clock;
  auto [tx, rx] = make_channel<int>(kUnbounded);
  std::variant<int, RecvError> result;
  std::thread waiter([&, rx = std::move(rx)]() mutable { result = rx.recv_for(6s, clock); });
  while (clock.waiters() == 0) std::this_thread::sleep_for(1ms);
  clock.advance(5999ms);
  std::this_thread::sleep_for(5ms);
  clock.advance(1ms);
  waiter.join();
  ASSERT_TRUE(std::holds_alternative<RecvError>(result));
  EXPECT_EQ(std::get<RecvError>(result), RecvError::Timeout);
  (void)tx;
}

TEST(Channel, ReplyArrivingBeforeTheTimeOutIsDelivered) {
  FakeClock clock;
  auto [tx, rx] = make_channel<int>(kUnbounded);
  std::thread replier([tx = std::move(tx)]() mutable { tx.send(42); });
  auto result = rx.recv_for(6s, clock);
  replier.join();
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), 42);
}

TEST(FakeClock, AutoAdvanceRunsPollingLoopsInstantly) {
  FakeClock clock(/*auto_advance=*/true);
  const auto start = clock.now();
  for (int i = 0; i < 40; ++i) clock.sleep_for(125ms);
  EXPECT_EQ(clock.now() - start, 5s);
  EXPECT_EQ(clock.slept(), 5s);
}

TEST(FakeClock, SleeperWakesOnlyWhenTimePasses) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(250ms);
    woke = true;
  });
  while (clock.waiters() == 0) std::this_thread::sleep_for(1ms);
  clock.advance(249ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke.load());
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(RecordingOperationsLock, TryAcquireFailsWhileHeldAndAnotherThreadMayRelease) {
  recording_operations::RecordingOperationsLock lock;
  auto permit = lock.try_acquire();
  ASSERT_TRUE(permit);
  EXPECT_FALSE(lock.try_acquire());

  std::atomic<bool> acquired{false};
  std::thread stopper([&] {
    auto p = lock.acquire();  // a stop waits for the running start
    acquired = true;
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(acquired.load());
  std::thread releaser([p = std::move(*permit)]() mutable { p.release(); });
  releaser.join();
  stopper.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_FALSE(lock.is_held());
}

TEST(TaskRuntime, ExceptionEndsOnlyThatTaskAndBlockingWorkReportsIt) {
  TaskRuntime runtime({.recording_lane = 2, .service_lane = 2, .network_waits = 2, .blocking = 2});
  std::atomic<int> done{0};
  runtime.spawn("failing task", [] { throw std::runtime_error("task failed"); });
  runtime.spawn("good task", [&] { ++done; });
  auto ok = runtime.spawn_blocking("sum", [] { return 2 + 3; });
  auto bad = runtime.spawn_blocking("bad", []() -> int { throw std::runtime_error("blocking failed"); });
  EXPECT_EQ(ok.get(), 5);
  EXPECT_THROW(bad.get(), std::runtime_error);
  runtime.shutdown();
  EXPECT_EQ(done.load(), 1);
}

TEST(TaskRuntime, AsyncTasksOverlap) {
  TaskRuntime runtime({.recording_lane = 1, .service_lane = 2, .network_waits = 0, .blocking = 1});
  auto [tx, rx] = make_channel<int>(kUnbounded);
  auto [tx2, rx2] = make_channel<int>(kUnbounded);
  // Each task waits for the other's message: only possible if both run at once.
  runtime.spawn("a", [tx = tx, rx2 = std::make_shared<Receiver<int>>(std::move(rx2))]() mutable {
    tx.send(1);
    EXPECT_EQ(rx2->recv_for(testing::kPatience).index(), 0u);
  });
  runtime.spawn("b", [tx2 = tx2, rx = std::make_shared<Receiver<int>>(std::move(rx))]() mutable {
    tx2.send(2);
    EXPECT_EQ(rx->recv_for(testing::kPatience).index(), 0u);
  });
  runtime.shutdown();
}

// Tasks hold here until the test opens it; every wait is bounded so a broken lane fails, not hangs.
class Hold {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++inside_;
    most_inside_ = std::max(most_inside_, inside_);
    changed_.notify_all();
    changed_.wait_for(lock, testing::kPatience, [&] { return open_; });
    --inside_;
  }
  bool wait_inside(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kPatience, [&] { return inside_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int most_inside() {
    std::lock_guard lock(mutex_);
    return most_inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int most_inside_ = 0;
  bool open_ = false;
};

TEST(TaskRuntime, AFullServiceLaneQueuesAndNeverHoldsBackTheRecordingLane) {
  TaskRuntime runtime({.recording_lane = 1, .service_lane = 2, .network_waits = 0, .blocking = 1});
  Hold hold;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn("held", [&] {
      hold.enter();
      ++done;
    });
  }
  ASSERT_TRUE(hold.wait_inside(2));

  std::promise<void> recorded;
  runtime.spawn(
      "start recording", [&] { recorded.set_value(); }, TaskLane::recording);
  EXPECT_EQ(recorded.get_future().wait_for(testing::kPatience), std::future_status::ready);

  hold.open();
  runtime.shutdown();
  EXPECT_EQ(done.load(), 4);         // the queued ones ran once places came free
  EXPECT_EQ(hold.most_inside(), 2);  // never more than the lane's cap at once
}

TEST(TaskRuntime, ATaskWaitingOnTheNetworkGivesItsPlaceBackUpToTheParkedCap) {
  TaskRuntime runtime({.recording_lane = 1, .service_lane = 1, .network_waits = 2, .blocking = 1});
  Hold network;
  for (int i = 0; i < 2; ++i) {
    runtime.spawn("request", [&] {
      NetworkWait wait;
      network.enter();
    });
  }
  // Both requests are in flight at once although the lane runs one task at a time.
  ASSERT_TRUE(network.wait_inside(2));
  std::promise<void> ran;
  runtime.spawn("later command", [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(testing::kPatience), std::future_status::ready);
  // Outside a lane the guard changes nothing.
  { NetworkWait not_a_lane_thread; }
  network.open();
  runtime.shutdown();
  EXPECT_EQ(network.most_inside(), 2);
}

TEST(TaskRuntime, PoolsStartThreadsWithTheWorkAndEndThemWhenIdle) {
  TaskRuntime runtime(
      {.recording_lane = 1, .service_lane = 2, .network_waits = 0, .blocking = 4, .idle_end = 20ms});
  auto total_threads = [&] {
    const auto c = runtime.counts();
    return c.recording.threads + c.service.threads + c.blocking.threads;
  };
  EXPECT_EQ(total_threads(), 0u);  // nothing started before there is work

  Hold hold;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    runtime.spawn("held", [&] {
      hold.enter();
      ++done;
    });
  }
  std::vector<std::future<void>> blocking;
  for (int i = 0; i < 3; ++i)
    blocking.push_back(runtime.spawn_blocking("held blocking", [&] { hold.enter(); }));
  ASSERT_TRUE(hold.wait_inside(5));
  const auto busy = runtime.counts();
  EXPECT_EQ(busy.service.threads, 2u);  // grown to its cap, the third task queued
  EXPECT_EQ(busy.service.queued, 1u);
  EXPECT_EQ(busy.blocking.threads, 3u);
  EXPECT_EQ(busy.recording.threads, 0u);

  hold.open();
  for (auto& f : blocking) f.get();
  // Every thread ends once idle for a while (bounded wait, not a timing assertion).
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (total_threads() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(total_threads(), 0u);
  EXPECT_EQ(done.load(), 3);  // the queued task ran too

  // And the pools start again for the next work.
  std::promise<void> ran;
  runtime.spawn("after idle", [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(testing::kPatience), std::future_status::ready);
  runtime.shutdown();
}

}  // namespace
}  // namespace vellorand
