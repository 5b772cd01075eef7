/*
 * Runs the saving of recordings and the logging of failed transcriptions against a real folder and
 * history database inside a temporary directory. The fixture steers the code under test through
 * environment variables, so they have to be set before a call. Logged failures are then checked
 * from three sides: the returned result, the events sent to the emitter and the rows read back
 * from the history.
 */
#include "commands/recording_storage.h"

#include <gtest/gtest.h>

#include "history/history_list.h"
#include "support/memory_temp_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

settings::HistorySettings history_settings(bool enabled, std::optional<std::uint32_t> retention_days) {
  settings::HistorySettings s;
  s.enabled = enabled;
  s.retention_days = retention_days;
  return s;
}

// The extra 900 microseconds show that file names cut the time down to whole milliseconds: the
// name ends in 123, where rounding would give 124.
const system_clock::time_point kStop(milliseconds(1710057600123) + microseconds(900));

class RecordingStorageTest : public ::testing::Test {
 protected:
  // The members declared further down are already initialised when this body runs, so both paths
  // can be used here. Variables set to nullopt are removed, which keeps the settings of the
  // machine running the tests from changing the results.
  RecordingStorageTest() {
    env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt)
        .set("VELLORAND_HISTORY_LEGACY_DB_PATH", std::nullopt)
        .set("LOCALAPPDATA", std::nullopt)
        .set("VELLORAND_MIN_HISTORY_SECONDS", std::nullopt)
        .set("USERNAME", "ana")
        .set("VELLORAND_HISTORY_DB_PATH", db_path_.string())
        .set("VELLORAND_RECORDINGS_DIR", recordings_dir_.string());
  }

  // The start stays three seconds before the stop whatever duration is passed. A case with 0.4
  // therefore shows that the minimum is checked against duration_seconds, not against the two
  // times.
  FailedTranscription failed(double duration) const {
    FailedTranscription f;
    f.audio_path = recordings_dir_ / "recording-1.ogg";
    f.duration_seconds = duration;
    f.profile_id = 12;
    f.latency_seconds = 30.0;
    f.stopped_at = kStop;
    f.started_at = kStop - seconds(3);
    f.error = "{\"type\":\"timeout\"}";
    return f;
  }

  // Has to stay above the two paths, whose initialisers use it; members are initialised in order
  // of declaration.
  testing::TempDir dir_;
  fs::path db_path_ = dir_ / "history.db";
  fs::path recordings_dir_ = dir_ / "audio_records";
  testing::ScopedEnv env_;
  std::vector<std::string> events_;
  history::HistoryUpdatedEmitter emit_ = [this](std::string_view source) { events_.emplace_back(source); };
};

TEST_F(RecordingStorageTest, FileNameFromMillisecondsAndFormat) {
  // Blanks and leading dots around the format are dropped, so " .mp3 " gives ".mp3". When nothing
  // remains, as with " . ", the name ends without a dot.
  const std::pair<const char*, const char*> cases[] = {
      {"ogg", "recording-1710057600123.ogg"},   {" .mp3 ", "recording-1710057600123.mp3"},
      {"..ogg", "recording-1710057600123.ogg"}, {"", "recording-1710057600123"},
      {" . ", "recording-1710057600123"},
  };
  for (const auto& [format, name] : cases) EXPECT_EQ(recording_file_name(format, kStop), name) << format;
}

TEST_F(RecordingStorageTest, SavesIntoTheRecordingsFolderAndReplacesTheSameMillisecond) {
  auto first = save_recording_file({1, 2, 3}, "ogg", kStop);
  ASSERT_TRUE(first.ok()) << first.error();
  // The result has three outcomes: an error, success without a path when history is disabled, and
  // success with the path of the file.
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(fs::path(**first), recordings_dir_ / "recording-1710057600123.ogg");
  auto second = save_recording_file({9}, "ogg", kStop);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(**second, **first);
  EXPECT_EQ(testing::TempDir::read(**first), std::string("\x09", 1));
  // One entry in the folder means that the second save reused the name and left no extra file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(recordings_dir_), fs::directory_iterator()), 1);
}

TEST_F(RecordingStorageTest, DisabledHistoryWritesNoFileAndAFolderErrorIsReturned) {
  env_.set("VELLORAND_HISTORY_DISABLE", "yes");
  auto none = save_recording_file({1}, "ogg", kStop);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(recordings_dir_));

  // The switch has to be off again, or the next save would return early without touching the
  // folder.
  env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);
  // A regular file in the place of a parent folder makes creating the folder fail whatever rights
  // the user has.
  dir_.write("blocker", "a file where the folder should be");
  env_.set("VELLORAND_RECORDINGS_DIR", (dir_ / "blocker" / "audio_records").string());
  auto blocked = save_recording_file({1}, "ogg", kStop);
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
}

TEST_F(RecordingStorageTest, FailedUploadIsKeptAsAFailedRow) {
  FakeClock clock(false, kStop);
  const auto logged = log_failed_transcription(history_settings(true, 30u), failed(3.0), emit_, clock);
  ASSERT_TRUE(logged.written);
  EXPECT_GT(logged.id, 0);
  EXPECT_EQ(events_, std::vector<std::string>{"failed"});

  auto rows = history::list_history_records({});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->front();
  EXPECT_EQ(r.id, logged.id);
  EXPECT_EQ(r.transcription_status, "failed");
  EXPECT_EQ(r.transcription_error, "{\"type\":\"timeout\"}");
  EXPECT_EQ(r.sync_status, "local");
  EXPECT_EQ(r.windows_username, "ana");
  EXPECT_EQ(r.profile_id, 12);
  EXPECT_EQ(r.transcription_latency_seconds, 30.0);
  EXPECT_EQ(r.duration_seconds, 3.0);
  // The fixture sets no model; the logging code supplies this value itself.
  EXPECT_EQ(r.stt_model_used, "unknown");
  EXPECT_EQ(r.transcribed_text, std::nullopt);
  EXPECT_EQ(r.audio_path, (recordings_dir_ / "recording-1.ogg").string());
}

TEST_F(RecordingStorageTest, NothingIsWrittenWhenOffOrTooShort) {
  struct Case {
    bool enabled;
    const char* disable;
    double duration;
    bool check_min;
    bool written;
  };
  const Case cases[] = {
      // Under the environment switch the insert answers 0 and the failure is still reported.
      {false, nullptr, 3.0, true, false}, {true, "1", 3.0, true, true},     {true, nullptr, 0.4, true, false},
      {true, nullptr, 0.4, false, true},  {true, nullptr, 0.5, true, true},
  };
  for (const auto& c : cases) {
    // Set anew on each turn so that the switch from one case does not carry over into the next.
    // With the minimum left unset, 0.4 seconds is refused and 0.5 accepted.
    env_.set("VELLORAND_HISTORY_DISABLE", c.disable ? std::optional<std::string>(c.disable) : std::nullopt);
    FailedTranscription f = failed(c.duration);
    f.apply_min_duration = c.check_min;
    const auto logged = log_failed_transcription(history_settings(c.enabled, std::nullopt), f, emit_);
    EXPECT_EQ(logged.written, c.written)
        << c.enabled << " " << (c.disable ? c.disable : "-") << " " << c.duration << " " << c.check_min;
    if (c.disable != nullptr && logged.written) {
      EXPECT_EQ(logged.id, 0) << "no row exists under the switch";
    }
  }
  // One event for each case reported as written: the one under the switch, 0.4 without the minimum
  // check, and 0.5. The event is thus sent even when the id is 0 and no row exists.
  EXPECT_EQ(events_.size(), 3u);
}

}  // namespace
}  // namespace vellorand::commands
