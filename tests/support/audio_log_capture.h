// Collects log lines for one test ("LEVEL target: message") at debug level, and restores standard error
// at the previous level afterwards.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace vellorand::audio::testing {

class AudioLogCapture {
 public:
  AudioLogCapture();
  ~AudioLogCapture();
  AudioLogCapture(const AudioLogCapture&) = delete;
  AudioLogCapture& operator=(const AudioLogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some line equals `line` exactly, e.g. "DEBUG app_lib::audio: Audio encoder already stopped".
  bool has(const std::string& line) const;
  size_t count_containing(const std::string& text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum previous_level_;
};

}  // namespace vellorand::audio::testing
