#include "base/tasks.h"

#include <algorithm>
#include <thread>

namespace vellorand {

TaskRuntime::TaskRuntime(std::size_t async_threads, std::size_t blocking_threads)
    : async_(async_threads), blocking_(blocking_threads) {}

TaskRuntime::~TaskRuntime() {
  shutdown();
}

TaskRuntime& TaskRuntime::global() {
  // Async tasks block on service calls and blocking work, so the pool is wider than the cores.
  static TaskRuntime* runtime = new TaskRuntime(std::max(8u, std::thread::hardware_concurrency() * 2), 32);
  return *runtime;
}

void TaskRuntime::spawn(std::string name, std::function<void()> task) {
  asio::post(async_, [name = std::move(name), task = std::move(task)] { panic::run_guarded(name, task); });
}

void TaskRuntime::shutdown() {
  async_.join();
  blocking_.join();
}

}  // namespace vellorand
