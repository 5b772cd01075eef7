/*
 * Checks how a stopped recording is kept on disk and in the history. Audio is saved under a name
 * built from the stop time, a failed upload becomes a failed row that names its file, and a later
 * start adopts files that no row names. The fixture points the database and the recordings folder
 * into a temporary directory through environment variables, so the functions under test find them
 * without being passed the database path. The tests then read the rows back through the history
 * listing and compare them with the files and the emitted events.
 */
#include "dictation/recording_storage.h"

#include <gtest/gtest.h>

#include "dictation/interrupted_uploads.h"
#include "history/history_list.h"
#include "support/memory_temp_dir.h"
#include "support/recording_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

settings::HistorySettings history_settings(bool enabled, std::optional<std::uint32_t> retention_days) {
  settings::HistorySettings s;
  s.enabled = enabled;
  s.retention_days = retention_days;
  return s;
}

// The 900 extra microseconds show that the file name drops the part below a millisecond: rounding
// up would give 1710057600124, while the tests expect 1710057600123. The instant is 2024-03-10
// 08:00:00.123 UTC.
const system_clock::time_point kStop(milliseconds(1710057600123) + microseconds(900));

// Member order matters here: the two paths are built from `dir_`, and `emit_` takes the address of
// `window_events_`, so those two must be declared first. As members are destroyed in reverse,
// `env_` goes before the directory its variables point to.
class RecordingStorageTest : public ::testing::Test {
 protected:
  // Variables set to `std::nullopt` are unset, so values from the developer's machine can't leak
  // in. With no minimum duration set, the default of 0.5 seconds applies, which the 0.4 and 0.5
  // cases below rely on.
  RecordingStorageTest() {
    env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt)
        .set("VELLORAND_HISTORY_LEGACY_DB_PATH", std::nullopt)
        .set("LOCALAPPDATA", std::nullopt)
        .set("VELLORAND_MIN_HISTORY_SECONDS", std::nullopt)
        .set("USERNAME", "ana")
        .set("VELLORAND_HISTORY_DB_PATH", db_path_.string())
        .set("VELLORAND_RECORDINGS_DIR", recordings_dir_.string());
  }

  // Builds the failure of a recording that stopped at `kStop`. The audio path is just a name: no
  // file is created, and logging the failure works without one. The start stays three seconds
  // before the stop whatever `duration` is, so the short cases are decided by `duration_seconds`
  // and not by the two times.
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

  testing::TempDir dir_;
  fs::path db_path_ = dir_ / "history.db";
  fs::path recordings_dir_ = dir_ / "audio_records";
  testing::ScopedEnv env_;
  testing::RecordingEvents window_events_;
  window_events::WindowEvents* const emit_ = &window_events_;
  // The sources of `history_updated`, in order.
  std::vector<std::string> events() const { return window_events_.member_of("history_updated", "source"); }
};

// The format is stripped of surrounding blanks and leading dots before it becomes the extension.
// If nothing is left, as with " . ", the name ends after the digits with no trailing dot.
TEST_F(RecordingStorageTest, FileNameFromMillisecondsAndFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"ogg", "recording-1710057600123.ogg"},   {" .mp3 ", "recording-1710057600123.mp3"},
      {"..ogg", "recording-1710057600123.ogg"}, {"", "recording-1710057600123"},
      {" . ", "recording-1710057600123"},
  };
  for (const auto& [format, name] : cases) EXPECT_EQ(recording_file_name(format, kStop), name) << format;
}

TEST_F(RecordingStorageTest, SavesIntoTheRecordingsFolderAndReplacesTheSameMillisecond) {
  // A flush left for later still puts the whole file in place before the call returns.
  for (const Durability durability : {Durability::now, Durability::later}) {
    SCOPED_TRACE(durability == Durability::now ? "now" : "later");
    // Starts each durability from a missing folder, so the save has to create it, and the count of
    // one file below is not affected by the previous pass.
    fs::remove_all(recordings_dir_);
    auto first = save_recording_file({1, 2, 3}, "ogg", kStop, durability);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(fs::path(**first), recordings_dir_ / "recording-1710057600123.ogg");
    EXPECT_EQ(testing::TempDir::read(**first), std::string("\x01\x02\x03", 3));
    auto second = save_recording_file({9}, "ogg", kStop, durability);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(**second, **first);
    EXPECT_EQ(testing::TempDir::read(**first), std::string("\x09", 1));
    // One entry means that the second save replaced the first file and that no temporary file
    // stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(recordings_dir_), fs::directory_iterator()), 1);
    EXPECT_TRUE(sync_to_disk(**first).ok());
  }
  // Syncing a file that does not exist is an error, and its text must name the file.
  const auto missing = sync_to_disk(recordings_dir_ / "gone.ogg");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("gone.ogg"), std::string::npos) << missing.error();
}

TEST_F(RecordingStorageTest, DisabledHistoryWritesNoFileAndAFolderErrorIsReturned) {
  env_.set("VELLORAND_HISTORY_DISABLE", "yes");
  auto none = save_recording_file({1}, "ogg", kStop);
  ASSERT_TRUE(none.ok());
  // The result has two layers: the outer one tells whether saving failed, the inner optional
  // whether a file was written. A disabled history is a success with no path, and even the folder
  // is not created.
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(recordings_dir_));

  env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);
  // A plain file stands where a parent folder is needed, so creating the folder fails without the
  // test having to change permissions.
  dir_.write("blocker", "a file where the folder should be");
  env_.set("VELLORAND_RECORDINGS_DIR", (dir_ / "blocker" / "audio_records").string());
  auto blocked = save_recording_file({1}, "ogg", kStop);
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
}

// Follows one failure into the database and back. The error text is stored verbatim, the user name
// comes from the environment, and fields the failure has no value for take defaults: "unknown" for
// the model and null for the text.
TEST_F(RecordingStorageTest, FailedUploadIsKeptAsAFailedRow) {
  FakeClock clock(false, kStop);
  const auto logged = log_failed_transcription(history_settings(true, 30u), failed(3.0), emit_, clock);
  ASSERT_TRUE(logged.written);
  EXPECT_GT(logged.id, 0);
  EXPECT_EQ(events(), std::vector<std::string>{"failed"});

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
  EXPECT_EQ(r.stt_model_used, "unknown");
  EXPECT_EQ(r.transcribed_text, std::nullopt);
  EXPECT_EQ(r.audio_path, (recordings_dir_ / "recording-1.ogg").string());
}

// The settings switch and the minimum duration stop the whole report, event included. The minimum
// is inclusive, so 0.5 passes and 0.4 does not, unless `apply_min_duration` is off.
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
  // Three of the five cases report a failure, among them the one under the environment switch,
  // which emits its event although no row exists.
  EXPECT_EQ(events().size(), 3u);
}

// The files a quit or a crash can leave in the recordings folder, and what the next start makes of them.
TEST_F(RecordingStorageTest, RecordingsWithoutARowAreAdoptedAsFailedDictations) {
  FakeClock clock(false, kStop);
  ASSERT_TRUE(
      log_failed_transcription(history_settings(true, std::nullopt), failed(3.0), emit_, clock).written);
  // Creates a file in the recordings folder. With `age` its modification time is set that far
  // before `kStop`, the time the fake clock was given. The cast is needed because
  // `last_write_time` takes a time point in the file clock's own duration.
  const auto write = [&](const std::string& name, std::optional<hours> age = std::nullopt) {
    const fs::path path = dir_.write("audio_records/" + name, "audio");
    if (age) {
      fs::last_write_time(path,
                          time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(kStop - *age)));
    }
    return path;
  };
  write("recording-1.ogg");  // the row above names it
  const fs::path orphan_ogg = write("recording-1710057500000.ogg");
  const fs::path orphan_mp3 = write("recording-1710057000000.mp3");
  for (const char* other :
       {"recording-abc.ogg", "recording-1710057000001.wav", "notes.txt", "recording-.ogg"})
    write(other);
  // The link has a well-formed recording name, so being a link is what keeps it out. If it were
  // followed, the count below would be 3.
  fs::create_symlink(orphan_ogg, recordings_dir_ / "recording-1710057600000.ogg");
  // Leftover temporary files are judged by age: the one of 25 hours is removed, while the one of
  // 23 hours stays, as a save might still be using it.
  const fs::path old_temp = write(".recording-1710057000002.ogg.tmp-41-0", hours(25));
  const fs::path fresh_temp = write(".recording-1710057000003.ogg.tmp-41-1", hours(23));

  std::vector<fs::path> probed;
  // Stands in for reading the audio length and notes the order of calls. A file whose length can't
  // be read is still adopted, with a duration of 0.
  const RecordingDurationProbe probe = [&](const fs::path& path) -> std::optional<double> {
    probed.push_back(path);
    if (path == orphan_mp3) return std::nullopt;  // unreadable: kept all the same
    return 2.5;
  };
  const auto adopted =
      adopt_interrupted_recordings(history_settings(true, std::nullopt), recordings_dir_, clock, probe);
  EXPECT_EQ(adopted.adopted, 2);
  EXPECT_EQ(adopted.temp_files_removed, 1);
  EXPECT_FALSE(fs::exists(old_temp));
  EXPECT_TRUE(fs::exists(fresh_temp));
  // The probe sees just the two files to adopt, the older stamp first, whatever order the
  // directory listing gives. The claimed file, the link and the badly named ones are not probed.
  EXPECT_EQ(probed, (std::vector<fs::path>{orphan_mp3, orphan_ogg}));

  auto rows = history::list_history_records({});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  // Keyed by audio path so that the checks don't depend on the order of the listing.
  std::map<std::string, history::HistoryRecord> by_audio;
  for (const auto& r : *rows) by_audio[r.audio_path.value_or("")] = r;
  const struct {
    fs::path audio;
    double duration;
    const char* timestamp_prefix;
  } expected[] = {{orphan_ogg, 2.5, "2024-03-10 07:58:20"}, {orphan_mp3, 0.0, "2024-03-10 07:50:00"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.audio.string());
    ASSERT_TRUE(by_audio.contains(e.audio.string()));
    const auto& r = by_audio[e.audio.string()];
    EXPECT_EQ(r.transcription_status, "failed");
    EXPECT_EQ(r.transcription_error, std::string(kUploadInterruptedText));
    EXPECT_EQ(r.duration_seconds, e.duration);
    EXPECT_EQ(r.profile_id, std::nullopt);
    EXPECT_TRUE(r.timestamp.starts_with(e.timestamp_prefix)) << r.timestamp;
  }

  // The next start finds every file claimed; with the history off nothing is adopted.
  EXPECT_EQ(adopt_interrupted_recordings(history_settings(true, std::nullopt), recordings_dir_, clock, probe)
                .adopted,
            0);
  // No row names this new file, so the 0 that follows can't be put down to the earlier rows
  // claiming it.
  write("recording-1710057900000.ogg");
  EXPECT_EQ(adopt_interrupted_recordings(history_settings(false, std::nullopt), recordings_dir_, clock, probe)
                .adopted,
            0);
  EXPECT_EQ(history::list_history_records({})->size(), 3u);
}

}  // namespace
}  // namespace vellorand::dictation
