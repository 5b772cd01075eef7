#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/guarded.h"
#include "base/panic.h"
#include "base/time_util.h"
#include "shell/log_sinks.h"
#include "startup/panic_hook.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand {
namespace {

using testing::TempDir;

class LogOutputs : public ::testing::Test {
 protected:
  void TearDown() override { log::configure(spdlog::level::warn, {}); }
};

TEST_F(LogOutputs, LineLayoutAtAFixedLocalTime) {
  testing::ScopedEnv tz("TZ", "Europe/Paris");
  ::tzset();
  // 2026-03-01T08:05:07Z is 09:05:07 in Paris.
  const auto when = time_util::from_unix_ms(1772352307000);
  const spdlog::details::log_msg msg(when, spdlog::source_loc{}, "app_lib", spdlog::level::warn,
                                     "Tray icon init failed: no tray");
  spdlog::memory_buf_t out;
  log::make_formatter()->format(msg, out);
  EXPECT_EQ(std::string(out.data(), out.size()),
            "[2026-03-01][09:05:07][WARN][app_lib] Tray icon init failed: no tray\n");
  for (const auto& [level, name] : {std::pair{spdlog::level::err, "ERROR"},
                                    {spdlog::level::info, "INFO"},
                                    {spdlog::level::debug, "DEBUG"},
                                    {spdlog::level::trace, "TRACE"}}) {
    const spdlog::details::log_msg m(when, spdlog::source_loc{}, "app_lib::audio", level, "x");
    spdlog::memory_buf_t o;
    log::make_formatter()->format(m, o);
    EXPECT_EQ(std::string(o.data(), o.size()),
              std::string("[2026-03-01][09:05:07][") + name + "][app_lib::audio] x\n");
    EXPECT_EQ(log::level_name(level), name);
  }
  EXPECT_EQ(log::level_name(spdlog::level::off), "OFF");
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(LogOutputs, FileInTheLogFolderBegunAnewPastFortyThousandBytes) {
  TempDir dir;
  dir.write("logs/Vellorand.log", "kept from an earlier run\n");
  shell::SinkOptions options;
  options.level = spdlog::level::info;
  options.log_dir = dir / "logs";
  options.default_log_dir = dir / "unused";
  options.to_stdout = false;
  auto file = shell::configure_sinks(options);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, dir / "logs/Vellorand.log");

  auto logger = log::get("app_lib::test");
  logger->info("first record");
  std::string text = TempDir::read(*file);
  EXPECT_EQ(text.rfind("kept from an earlier run\n", 0), 0u) << "records are appended";
  logger->debug("below the level");
  EXPECT_EQ(TempDir::read(*file).find("below the level"), std::string::npos);

  const std::string filler(300, 'x');
  std::uintmax_t largest = 0;
  int record = 0;
  // Fill until the file has been begun anew once.
  for (; record < 400; ++record) {
    const auto before = std::filesystem::file_size(*file);
    logger->info("record {} {}", record, filler);
    const auto after = std::filesystem::file_size(*file);
    largest = std::max(largest, after);
    if (after < before) break;
  }
  ASSERT_LT(record, 400) << "the file never restarted";
  EXPECT_LE(largest, shell::kMaxLogFileBytes);
  text = TempDir::read(*file);
  EXPECT_NE(text.find("] record " + std::to_string(record) + " "), std::string::npos);
  EXPECT_EQ(text.find("kept from an earlier run"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1)
      << "the new file starts with the record that did not fit";
  EXPECT_FALSE(std::filesystem::exists(dir / "logs/Vellorand.1.log")) << "no copy is kept";
}

TEST_F(LogOutputs, DefaultFolderWhenThePathsHaveNoLogFolder) {
  TempDir dir;
  shell::SinkOptions options;
  options.default_log_dir = dir / "state/com.vellorand.desktop.dev/logs";
  options.to_stdout = false;
  auto file = shell::configure_sinks(options);
  ASSERT_TRUE(file.ok());
  log::get("app_lib")->warn("hello");
  EXPECT_NE(
      TempDir::read(dir / "state/com.vellorand.desktop.dev/logs/Vellorand.log").find("[WARN][app_lib] hello"),
      std::string::npos);

  // A log file that cannot be opened leaves the other outputs working and says why.
  dir.write("blocked", "a file where the folder should be");
  options.default_log_dir = dir / "blocked/logs";
  auto failed = shell::configure_sinks(options);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("Vellorand.log"), std::string::npos) << failed.error();
}

TEST(LogBeforeSinks, RecordsGoNowhere) {
  // A fresh process: the loggers exist before start-up has chosen any output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::get("app_lib")->error("a record before the sinks");
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

class PanicReports : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    log::configure(spdlog::level::info, {sink_});
  }
  void TearDown() override { log::configure(spdlog::level::warn, {}); }
  std::ostringstream out_;
  spdlog::sink_ptr sink_;
};

TEST_F(PanicReports, ThrowSiteFirstElseTheEntryAndTheLockStaysPoisoned) {
  Guarded<int> session(0, "recording session lock poisoned");
  int raise_line = 0;
  std::thread worker([&] {
    panic::run_guarded("recording worker", [&] {
      auto guard = session.lock();
      **guard = 1;
      raise_line = __LINE__ + 1;
      panic::raise("state went bad: " + std::to_string(**guard));
    });
  });
  worker.join();
  const std::string text = out_.str();
  const std::string expected = "[ERROR][app_lib] panic at " + std::string(__FILE__) + ":" +
                               std::to_string(raise_line) + ": state went bad: 1";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_LT(text.find("panic at"), text.find("panic backtrace: "));
  EXPECT_TRUE(session.is_poisoned());
  auto again = session.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "recording session lock poisoned");

  out_.str("");
  panic::run_guarded("audio encoder thread", [] { throw std::runtime_error("disk full"); });
  EXPECT_NE(out_.str().find("panic at audio encoder thread: disk full"), std::string::npos) << out_.str();
}

// The previous terminate handler of the death-test child: proves the hook chains to it.
[[noreturn]] void previous_handler() {
  std::fputs("previous handler ran\n", stderr);
  std::fflush(stderr);
  ::_exit(3);
}

TEST(PanicHookDeathTest, ReportsThenRunsThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::configure(spdlog::level::info, {std::make_shared<spdlog::sinks::stderr_sink_mt>()});
        std::set_terminate(previous_handler);
        startup::install_panic_hook();
        startup::install_panic_hook();  // a second install keeps one hook
        std::thread([] { throw std::runtime_error("escaped its thread"); }).join();
      },
      ::testing::ExitedWithCode(3),
      ::testing::AllOf(::testing::HasSubstr("[ERROR][app_lib] panic at std::terminate: escaped its thread\n"),
                       ::testing::HasSubstr("[ERROR][app_lib] panic backtrace: "),
                       ::testing::EndsWith("previous handler ran\n")));
}

}  // namespace
}  // namespace vellorand
