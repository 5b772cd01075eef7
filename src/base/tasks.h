// The task runtime: an asynchronous pool for commands and background tasks, and a pool for blocking
// work (UI Automation, joins, insertion waits). A task that waits on blocking work is a blocking wait on
// a pool thread, so both pools are sized to keep those waits from starving them.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "base/panic.h"

namespace vellorand {

class TaskRuntime {
 public:
  TaskRuntime(std::size_t async_threads, std::size_t blocking_threads);
  ~TaskRuntime();  // waits for every queued and running task
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime, started on first use.
  static TaskRuntime& global();

  // A detached task; an exception leaving it is reported as a panic and ends only the task.
  void spawn(std::string name, std::function<void()> task);

  // Blocking work whose result is awaited; an exception is reported and rethrown from future::get().
  template <class F>
  auto spawn_blocking(std::string name, F&& work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    asio::post(blocking_, [name = std::move(name), promise, work = std::forward<F>(work)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        panic::report_current_exception(name);
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Waits until both pools are idle and stops them.
  void shutdown();

 private:
  asio::thread_pool async_;
  asio::thread_pool blocking_;
};

}  // namespace vellorand
