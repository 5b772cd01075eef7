#include "base/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vellorand {

// One lane: a queue and the threads that run it. Threads are started when a task could run and none
// is idle, so the lane grows with demand up to `cap` running tasks plus `parked_cap` parked ones.
class TaskRuntime::Lane {
 public:
  Lane(std::size_t cap, std::size_t parked_cap)
      : cap_(std::max<std::size_t>(cap, 1)), parked_cap_(parked_cap) {}
  ~Lane() { shutdown(); }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    start_queued_locked();
  }

  // False when the lane already has its cap of parked tasks: the caller keeps its place.
  bool park() {
    std::lock_guard lock(mutex_);
    if (parked_ >= parked_cap_) return false;
    --running_;
    ++parked_;
    start_queued_locked();
    return true;
  }

  // The task goes on at once, even when that puts the lane over its cap for a while: making it wait
  // for a place could deadlock a task that a queued one waits for.
  void unpark() {
    std::lock_guard lock(mutex_);
    --parked_;
    ++running_;
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    // A task still running may park and start another thread: join until none is left.
    while (true) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& thread : batch) thread.join();
    }
  }

 private:
  bool can_start_locked() const { return !queue_.empty() && running_ < cap_; }

  // Wakes idle threads for the tasks that may start now, and starts threads for those left over.
  void start_queued_locked() {
    if (!can_start_locked()) return;
    const std::size_t startable = std::min(queue_.size(), cap_ - running_);
    if (idle_ > 0) wake_.notify_all();
    // Not limited in practice (running + parked + idle stays within the caps); a guard all the same.
    while (idle_ < startable && threads_.size() < cap_ + parked_cap_) {
      ++idle_;  // counted from now, so the next post does not start a thread for the same task
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        --idle_;  // the task stays queued for a thread that finishes its own
        return;
      }
    }
  }

  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_, as are the counts below
  const std::size_t cap_;
  const std::size_t parked_cap_;
  std::size_t running_ = 0;  // tasks running and not parked
  std::size_t parked_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a task (or just started)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {

thread_local TaskRuntime::Lane* current_lane = nullptr;
thread_local bool current_task_parked = false;

}  // namespace

void TaskRuntime::Lane::work() {
  current_lane = this;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return can_start_locked() || (stopping_ && queue_.empty()); });
    --idle_;
    if (queue_.empty()) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();  // never throws: spawn wraps every task
    job = nullptr;
    lock.lock();
    --running_;
    ++idle_;
  }
}

TaskRuntime::Sizes TaskRuntime::default_sizes() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  Sizes sizes;
  // Starting and stopping recordings: a start, a stop, the trigger dispatch, the maximum-duration
  // stop and the self-test rarely run together, and the recording-operations lock lets only one
  // start or stop through at a time; the rest fail fast.
  sizes.recording_lane = 8;
  // Commands await locks and short blocking work besides their requests.
  sizes.service_lane = std::max<std::size_t>(8, 2 * cores);
  // Requests held open by a stalled service (up to 300 s each): enough for the page's polling and a
  // user's clicks during a long outage, without a thread per request beyond reason.
  sizes.network_waits = 64;
  // UI Automation reads, joins and insertion waits, several per recording.
  sizes.blocking = 32;
  return sizes;
}

TaskRuntime::TaskRuntime(Sizes sizes)
    : recording_(std::make_unique<Lane>(sizes.recording_lane, sizes.network_waits)),
      service_(std::make_unique<Lane>(sizes.service_lane, sizes.network_waits)),
      blocking_(std::max<std::size_t>(sizes.blocking, 1)) {}

TaskRuntime::~TaskRuntime() {
  shutdown();
}

TaskRuntime& TaskRuntime::global() {
  static TaskRuntime* runtime = new TaskRuntime(default_sizes());
  return *runtime;
}

void TaskRuntime::spawn(std::string name, std::function<void()> task, TaskLane lane) {
  Lane& target = lane == TaskLane::recording ? *recording_ : *service_;
  target.post([name = std::move(name), task = std::move(task)] { panic::run_guarded(name, task); });
}

void TaskRuntime::shutdown() {
  recording_->shutdown();
  service_->shutdown();
  blocking_.join();
}

NetworkWait::NetworkWait() {
  if (current_lane == nullptr || current_task_parked) return;
  if (current_lane->park()) {
    lane_ = current_lane;
    current_task_parked = true;
  }
}

NetworkWait::~NetworkWait() {
  if (lane_ == nullptr) return;
  lane_->unpark();
  current_task_parked = false;
}

}  // namespace vellorand
