// Shared pieces of the service-client tests: a fake service on loopback, a client aimed at it with
// short time-outs, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/backend_client.h"
#include "base/log.h"
#include "fake_service/fake_service.h"
#include "support/patience.h"
#include "support/scoped_env.h"

namespace vellorand::backend {

// Records every log line (all targets) while it lives.
class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
      : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    log::configure(level, {sink_});
  }
  ~LogCapture() { log::configure(spdlog::level::warn, {}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Lines of a target, without the date/time/level/target prefix: "[LEVEL] message".
  std::vector<std::string> messages(const std::string& target) const {
    std::vector<std::string> out;
    const std::string marker = "][" + target + "] ";
    for (const std::string& line : lines()) {
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      const auto level_start = line.rfind('[', at);
      std::string entry = "[";
      entry += line.substr(level_start + 1, at - level_start - 1);
      entry += "] ";
      entry += line.substr(at + marker.size());
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class ServiceTest : public ::testing::Test {
 protected:
  // A client whose requests cannot hang a broken test for long; time-out tests shrink it further.
  BackendClient client(std::string api_key = "test-key") const {
    RequestTimeouts timeouts;
    timeouts.standard = testing::kPatience;
    timeouts.text_action = testing::kPatience;
    timeouts.upload = testing::kPatience;
    return BackendClient::create(service_.base_url(), std::move(api_key)).with_timeouts(timeouts);
  }

  static RequestTimeouts short_timeouts(std::chrono::milliseconds each) { return {each, each, each, each}; }

  // The address of a port on which nothing listens.
  static std::string refused_url() {
    fake_service::FakeService gone;
    const std::string url = gone.base_url();
    gone.stop();
    return url;
  }

  ServiceTest() {
    // Requests to 127.0.0.1 must not wander off to a proxy of the machine's environment.
    env_.set("http_proxy", std::nullopt).set("all_proxy", std::nullopt).set("ALL_PROXY", std::nullopt);
  }

  testing::ScopedEnv env_;
  fake_service::FakeService service_;
};

}  // namespace vellorand::backend
