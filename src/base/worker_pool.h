// A pool of threads started on demand: a queue and up to `running` tasks at once, plus tasks parked in
// a long wait that have given their place back. A thread with no task for `idle_end` ends, so an idle
// program keeps no threads (nor their malloc arenas) beyond what its last burst of work needed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vellorand {

class WorkerPool {
 public:
  struct Limits {
    std::size_t running = 1;  // tasks running at once; beyond it tasks queue
    // Tasks parked in a long wait (PoolWait) besides those running; beyond it a waiting task keeps its
    // place, so the pool queues instead of growing further.
    std::size_t parked = 0;
    std::chrono::milliseconds idle_end{std::chrono::seconds(10)};
  };
  struct Counts {
    std::size_t threads = 0;  // started and not yet ended
    std::size_t running = 0;
    std::size_t parked = 0;
    std::size_t queued = 0;
  };

  explicit WorkerPool(Limits limits);
  ~WorkerPool();  // shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. The job must not throw (wrap it, as TaskRuntime::spawn does).
  void post(std::function<void()> job);
  // Runs what is queued, waits for every task and joins every thread. Posts after it are dropped.
  void shutdown();
  Counts counts();

 private:
  friend class PoolWait;
  bool park();
  void unpark();
  bool can_start_locked() const;
  void start_queued_locked();
  void work();
  std::vector<std::thread> take_ended_locked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_, as is everything below
  const Limits limits_;
  std::size_t running_ = 0;  // tasks running and not parked
  std::size_t parked_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a task (or just started)
  bool stopping_ = false;
  std::list<std::thread> threads_;  // live threads
  std::vector<std::thread> ended_;  // threads that left work(), to be joined by the next post or shutdown
};

// Marks the calling task as parked in a long wait for the guard's life: its pool may run a queued task
// in its place meanwhile. Does nothing on a thread that is not a pool's (a test's own thread) or when the
// pool already has its cap of parked tasks. Not nested: an inner guard does nothing.
class PoolWait {
 public:
  PoolWait();
  ~PoolWait();
  PoolWait(const PoolWait&) = delete;
  PoolWait& operator=(const PoolWait&) = delete;

 private:
  WorkerPool* pool_ = nullptr;
};

}  // namespace vellorand
