#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/panic.h"

namespace vellorand {
namespace {

TEST(LogLevel, FromText) {
  using spdlog::level::level_enum;
  const std::pair<std::optional<std::string_view>, level_enum> cases[] = {
      {" Warning ", spdlog::level::warn},  {"DEBUG", spdlog::level::debug},
      {"trace", spdlog::level::trace},     {"error", spdlog::level::err},
      {"Off", spdlog::level::off},         {"info", spdlog::level::info},
      {"verbose", spdlog::level::info},    {"", spdlog::level::info},
      {std::nullopt, spdlog::level::info},
  };
  for (const auto& [text, level] : cases)
    EXPECT_EQ(log::level_from_text(text), level) << text.value_or("<unset>");
}

class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_); }
  void TearDown() override { log::configure(spdlog::level::warn, {}); }
  std::ostringstream out_;
  spdlog::sink_ptr sink_;
};

TEST_F(CapturedLog, LineLayout) {
  log::configure(spdlog::level::info, {sink_});
  log::get("app_lib::backend")->warn("Tray icon init failed: {}", "no tray");
  const std::string line = out_.str();
  EXPECT_TRUE(std::regex_search(
      line,
      std::regex(
          R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[WARN\]\[app_lib::backend\] Tray icon init failed: no tray\n$)")))
      << line;
}

TEST_F(CapturedLog, PanicInAThreadIsReportedAndEndsOnlyThatThread) {
  log::configure(spdlog::level::info, {sink_});
  std::thread worker([] {
    panic::run_guarded("src/commands/worker.cpp:12", [] { throw std::runtime_error("bad state"); });
  });
  worker.join();
  const std::string text = out_.str();
  const auto first = text.find("[ERROR][app_lib] panic at src/commands/worker.cpp:12: bad state");
  const auto second = text.find("[ERROR][app_lib] panic backtrace: ");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
}

TEST_F(CapturedLog, NonTextPayloadAndOffLevel) {
  log::configure(spdlog::level::info, {sink_});
  panic::run_guarded("here", [] { throw 42; });
  EXPECT_NE(out_.str().find("panic at here: unknown panic payload"), std::string::npos);
  out_.str("");
  log::configure(spdlog::level::off, {sink_});
  panic::run_guarded("here", [] { throw std::runtime_error("silent"); });
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace vellorand
