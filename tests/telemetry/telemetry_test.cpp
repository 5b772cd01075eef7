/*
 * Checks a telemetry log of one JSON object per line, from the environment variables that switch
 * and place it up to the object that ties these to a writer. The lower tests call the switch, the
 * path lookup and the writer directly; the last one drives Telemetry through start and record
 * while the environment changes under it. The writer gets its path from a callback and its time
 * from a clock, so tests can count lookups and fix timestamps. Results are judged by reading the
 * file back from a temporary folder.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/clock.h"
#include "runtime_paths/runtime_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::telemetry {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono;

// A newline at the end of the file adds no empty entry, so the size equals the number of events
// written as whole lines.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::TempDir::read(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Telemetry, SwitchWords) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"0", false}, {"false", false}, {"", false},
      {" Yes ", true},       {"1", true},  {"TRUE", true},
  };
  for (const auto& [value, enabled] : cases) {
    // Set anew for each row, with nullopt standing for an unset variable. The row " Yes " shows
    // that outer spaces and letter case do not matter.
    testing::ScopedEnv env("VELLORAND_TELEMETRY", value);
    EXPECT_EQ(telemetry_enabled(), enabled) << value.value_or("<unset>");
  }
}

TEST(Telemetry, FilePathFromTheVariableTheLogFolderOrTheTemporaryFolder) {
  testing::ScopedEnv env("VELLORAND_TELEMETRY_PATH", std::nullopt);
  EXPECT_EQ(telemetry_file_path(fs::path("/logs")), fs::path("/logs/vellorand-telemetry.jsonl"));
  EXPECT_EQ(telemetry_file_path(std::nullopt),
            runtime_paths::current_storage_system().temp_folder / "vellorand-telemetry.jsonl");
  // A value of spaces counts as not set and falls back to the log folder, yet a real path keeps
  // its trailing space, as the next case shows.
  env.set("VELLORAND_TELEMETRY_PATH", "   ");
  EXPECT_EQ(telemetry_file_path(fs::path("/logs")), fs::path("/logs/vellorand-telemetry.jsonl"));
  env.set("VELLORAND_TELEMETRY_PATH", "/data/t.jsonl ");  // used as given
  EXPECT_EQ(telemetry_file_path(fs::path("/logs")), fs::path("/data/t.jsonl "));
}

TEST(Telemetry, OneCompactLinePerEventWithSortedKeysAndMilliseconds) {
  testing::TempDir dir;
  const fs::path file = dir / "t.jsonl";
  // The extra 999 microseconds show that the stamp is cut down to whole milliseconds: rounding to
  // the nearest would give 1700000000124.
  FakeClock clock(false, system_clock::time_point(milliseconds(1700000000123) + microseconds(999)));
  TelemetryWriter writer([&] { return file; }, clock);
  writer.write_event("voice_transcription.start", Json{{"workflow_id", "w"}, {"b", 2}, {"a", true}});
  writer.write_event("text_action.completed", Json::array({1, "two"}));

  // Comparing the whole text also pins the missing spaces and the newline after the last event.
  // The fields went in as workflow_id, b, a and come out sorted.
  EXPECT_EQ(testing::TempDir::read(file),
            "{\"event\":\"voice_transcription.start\",\"fields\":{\"a\":true,\"b\":2,\"workflow_id\":\"w\"},"
            "\"ts_ms\":1700000000123}\n"
            "{\"event\":\"text_action.completed\",\"fields\":[1,\"two\"],\"ts_ms\":1700000000123}\n");

  // Five seconds before the epoch would be -5000 ms; the stamp is held at 0 instead.
  FakeClock before_1970(false, system_clock::time_point(seconds(-5)));
  TelemetryWriter early([&] { return file; }, before_1970);
  early.write_event("e", Json::object());
  EXPECT_EQ(lines_of(file).back(), "{\"event\":\"e\",\"fields\":{},\"ts_ms\":0}");
}

TEST(Telemetry, FailedOpenIsSilentAndRetriedAtTheNextEvent) {
  testing::TempDir dir;
  const fs::path file = dir / "missing" / "t.jsonl";
  // Counts path lookups: one from open_if_needed, one from the event that fails, one from the
  // event that opens the file. The last event finds it open and adds none, hence 3.
  int lookups = 0;
  TelemetryWriter writer([&] {
    ++lookups;
    return file;
  });
  writer.open_if_needed();
  writer.write_event("voice_transcription.start", Json::object());
  EXPECT_FALSE(writer.has_file());
  EXPECT_FALSE(fs::exists(file));

  fs::create_directories(file.parent_path());
  writer.write_event("voice_transcription.completed", Json::object());
  writer.write_event("voice_transcription.completed", Json::object());
  // Three events were written, but the one that met no file is dropped, not kept for later.
  EXPECT_EQ(lines_of(file).size(), 2u);
  EXPECT_EQ(lookups, 3) << "the path is not looked up again once the file is open";
}

TEST(Telemetry, ConcurrentWritersLeaveWholeLines) {
  testing::TempDir dir;
  const fs::path file = dir / "t.jsonl";
  // Two writers on one file stand for two processes appending to it.
  TelemetryWriter first([&] { return file; });
  TelemetryWriter second([&] { return file; });
  constexpr int kThreads = 8;
  constexpr int kEvents = 25;
  // Long lines make a torn write easier to notice: mixed pieces would fail to parse or damage the
  // pad.
  const std::string padding(600, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Four threads share each writer, so this covers both threads within one writer and two
      // writers on one file.
      auto& writer = t % 2 == 0 ? first : second;
      for (int i = 0; i < kEvents; ++i)
        writer.write_event("e", Json{{"thread", t}, {"i", i}, {"pad", padding}});
    });
  }
  for (auto& thread : threads) thread.join();

  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
  std::vector<int> per_thread(kThreads, 0);
  for (const auto& line : lines) {
    const Json j = Json::parse(line);
    ASSERT_EQ(j["fields"]["pad"], padding);
    ++per_thread[j["fields"]["thread"].get<int>()];
  }
  // Counting by thread catches a lost line of one thread that an extra line of another would hide
  // in the total of 200.
  EXPECT_EQ(per_thread, std::vector<int>(kThreads, kEvents));
}

TEST(Telemetry, WritesOnlyWhileEnabledAndKeepsOneWriter) {
  testing::TempDir dir;
  const fs::path file = dir / "program.jsonl";
  testing::ScopedEnv env("VELLORAND_TELEMETRY", "0");
  env.set("VELLORAND_TELEMETRY_PATH", file.string());
  Telemetry telemetry;  // the default file: the variable's
  telemetry.start();
  telemetry.record("voice_transcription.start", Json::object());
  EXPECT_EQ(telemetry.writer(), nullptr);
  EXPECT_FALSE(fs::exists(file));

  env.set("VELLORAND_TELEMETRY", "yes");
  // The same object follows the variable: switching it on yields a writer without building a new
  // Telemetry.
  ASSERT_NE(telemetry.writer(), nullptr);
  EXPECT_EQ(telemetry.writer(), telemetry.writer());
  EXPECT_FALSE(fs::exists(file)) << "opened at start-up or at the first event, not before";
  telemetry.start();
  EXPECT_TRUE(fs::exists(file)) << "the file exists from start-up on";
  telemetry.record("voice_transcription.start", Json{{"profile_id", 3}});
  env.set("VELLORAND_TELEMETRY", "off");  // read at every event
  telemetry.record("voice_transcription.completed", Json::object());
  const auto lines = lines_of(file);
  // Of three recorded events just the middle one fell in the enabled span.
  ASSERT_EQ(lines.size(), 1u);
  // The inner parentheses keep the preprocessor from splitting the braced value at its comma.
  EXPECT_EQ(Json::parse(lines[0])["fields"], (Json{{"profile_id", 3}}));
}

}  // namespace
}  // namespace vellorand::telemetry
