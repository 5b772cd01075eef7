/*
 * Keeps each log record as one line of text in a private sink, where a test can search for it. The
 * constructor makes that sink the program's log output, and the destructor puts a standard error
 * sink in its place. The queries go through lines(), which copies the list under the sink's lock,
 * so other threads may log meanwhile.
 */
#include "support/audio_log_capture.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>

namespace vellorand::audio::testing {

class AudioLogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Indexed by spdlog's level number, so the order must follow its enum: err is 4 and critical
    // is 5, and both read "ERROR".
    static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    lines_.push_back(std::string(kNames[static_cast<int>(msg.level)]) + " " +
                     std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

AudioLogCapture::AudioLogCapture() : sink_(std::make_shared<Sink>()), previous_level_(log::current_level()) {
  // The member initialisers have already read the old level, which this call replaces.
  log::configure(spdlog::level::debug, {sink_});
}

AudioLogCapture::~AudioLogCapture() {
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_formatter(log::make_formatter());
  log::configure(previous_level_, {err});
}

std::vector<std::string> AudioLogCapture::lines() const {
  return sink_->snapshot();
}

bool AudioLogCapture::has(const std::string& line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

size_t AudioLogCapture::count_containing(const std::string& text) const {
  const auto all = lines();
  return static_cast<size_t>(std::count_if(
      all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace vellorand::audio::testing
