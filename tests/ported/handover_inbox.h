// What a listening single instance received from later starts, for tests to wait on (Linux and Windows).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shell/single_instance.h"
#include "support/patience.h"

namespace vellorand::testing {

class HandOverInbox {
 public:
  // The handler to give the instance; the inbox must outlive it.
  shell::SingleInstance::Handler handler() {
    return [this](const std::vector<std::string>& args, const std::string& cwd) {
      std::lock_guard lock(mutex_);
      args_ = args;
      cwd_ = cwd;
      ++count_;
      arrived_.notify_all();
    };
  }
  // True once `count` hand-overs arrived within the limit.
  bool wait_for(int count, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::vector<std::string> args() {
    std::lock_guard lock(mutex_);
    return args_;
  }
  std::string cwd() {
    std::lock_guard lock(mutex_);
    return cwd_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> args_;  // of the last hand-over
  std::string cwd_;
  int count_ = 0;
};

}  // namespace vellorand::testing
