#include "base/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace vellorand {

namespace {

thread_local WorkerPool* current_pool = nullptr;
thread_local bool current_task_parked = false;

}  // namespace

WorkerPool::WorkerPool(Limits limits) : limits_(limits) {}

WorkerPool::~WorkerPool() {
  shutdown();
}

void WorkerPool::post(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    start_queued_locked();
    ended = take_ended_locked();
  }
  for (auto& thread : ended) thread.join();
}

WorkerPool::Counts WorkerPool::counts() {
  std::lock_guard lock(mutex_);
  return {threads_.size(), running_, parked_, queue_.size()};
}

bool WorkerPool::park() {
  std::lock_guard lock(mutex_);
  if (parked_ >= limits_.parked) return false;
  --running_;
  ++parked_;
  start_queued_locked();
  return true;
}

// The task goes on at once, even when that puts the pool over its cap for a while: making it wait for
// a place could deadlock a task that a queued one waits for.
void WorkerPool::unpark() {
  std::lock_guard lock(mutex_);
  --parked_;
  ++running_;
}

void WorkerPool::shutdown() {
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
      batch = take_ended_locked();
      for (auto& thread : threads_) batch.push_back(std::move(thread));
      threads_.clear();
    }
    if (batch.empty()) return;
    for (auto& thread : batch) thread.join();
  }
}

bool WorkerPool::can_start_locked() const {
  return !queue_.empty() && running_ < std::max<std::size_t>(limits_.running, 1);
}

// Wakes idle threads for the tasks that may start now, and starts threads for those left over.
void WorkerPool::start_queued_locked() {
  if (!can_start_locked()) return;
  const std::size_t cap = std::max<std::size_t>(limits_.running, 1);
  const std::size_t startable = std::min(queue_.size(), cap - running_);
  if (idle_ > 0) wake_.notify_all();
  // Not limited in practice (running + parked + idle stays within the caps); a guard all the same.
  while (idle_ < startable && threads_.size() < cap + limits_.parked) {
    ++idle_;  // counted from now, so the next post does not start a thread for the same task
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      --idle_;  // the task stays queued for a thread that finishes its own
      return;
    }
  }
}

std::vector<std::thread> WorkerPool::take_ended_locked() {
  std::vector<std::thread> ended;
  ended.swap(ended_);
  return ended;
}

void WorkerPool::work() {
  current_pool = this;
  std::unique_lock lock(mutex_);
  while (true) {
    const bool woken = wake_.wait_for(lock, limits_.idle_end,
                                      [this] { return can_start_locked() || (stopping_ && queue_.empty()); });
    --idle_;
    if (!woken && !stopping_) {
      // Idle for long enough: hand this thread to the next post or shutdown to be joined, and end.
      const auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& t) {
        return t.get_id() == std::this_thread::get_id();
      });
      if (self != threads_.end()) {
        ended_.push_back(std::move(*self));
        threads_.erase(self);
      }
      return;
    }
    if (queue_.empty()) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --running_;
    ++idle_;
  }
}

PoolWait::PoolWait() {
  if (current_pool == nullptr || current_task_parked) return;
  if (current_pool->park()) {
    pool_ = current_pool;
    current_task_parked = true;
  }
}

PoolWait::~PoolWait() {
  if (pool_ == nullptr) return;
  pool_->unpark();
  current_task_parked = false;
}

}  // namespace vellorand
