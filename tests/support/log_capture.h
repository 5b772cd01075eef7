// Captures the program's log records for one test, then gives the outputs back.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace vellorand::testing {

// Sends the records to an in-memory ring while the object lives. The log set-up is shared by the
// whole program, so of two overlapping captures the later one takes the records, and its end
// leaves standard error in place, not the earlier ring.
class LogCapture {
 public:
  LogCapture()
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), level_(log::current_level()) {
    log::configure(spdlog::level::debug, {sink_});
  }
  ~LogCapture() { log::configure(level_, {std::make_shared<spdlog::sinks::stderr_sink_mt>()}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // At most the newest 256 records, oldest first; a test that logs more loses the earlier ones.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace vellorand::testing
