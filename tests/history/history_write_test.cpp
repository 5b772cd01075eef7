/*
 * Exercises the writing side of the history against a real SQLite file: inserting dictations with
 * their recordings, and the retention pass that removes old ones. Rows go in through
 * insert_history_record, or through raw SQL where a state is needed that the insert does not
 * produce, and are read back over a separate connection. The retention tests start from one shared
 * set of rows and vary the cutoff, either given straight to prune_history or worked out by
 * apply_history_retention from settings and a clock. The last test runs both sides at once, using
 * a hook that pauses an insert between its two rows.
 */
#include "history/history_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/clock.h"
#include "history_test_util.h"
#include "support/patience.h"

namespace vellorand::history::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono;

class HistoryInsertTest : public HistoryTest {};

// SQLite's text of a whole-numbered REAL.
std::string fmt_double(double v) {
  char buf[32];
  // One decimal is enough only for whole numbers: 3 gives "3.0", as SQLite prints it, but 1.25
  // would lose a digit.
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Nearly every field gets its own value, so two columns swapped in the insert statement show up as
// a mismatch.
TEST_F(HistoryInsertTest, WritesEveryFieldInItsColumn) {
  const fs::path audio = recording("recording-1.ogg");
  NewHistoryRecord r = dictation(audio, "2024-03-10 08:05:09", 3.5);
  // Both times carry a fraction to show that it is cut off, not rounded: 08:05:05.700 is stored as
  // 08:05:05, and 08:05:09.999 below as 08:05:09.
  r.recording_started_at = *parse("2024-03-10 08:05:05") + milliseconds(700);
  r.timestamp += milliseconds(999);
  r.profile_id = 42;
  r.transcription_latency_seconds = 1.25;
  r.transcribed_text = "hello";
  r.report_markdown = "# md";
  r.report_plain_text = "plain";
  r.report_html = "<p>h</p>";
  r.artifact_type = "generated_report";
  r.report_type = "letter";
  r.primary_stt_text = "p";
  r.secondary_stt_text = "s";
  r.expected_transcription = "e";
  r.stt_model_used = "model-x";
  r.windows_username = "ana";
  r.sync_id = "sync-9";
  r.sync_status = "cloud";
  r.sync_expires_at = "2024-04-10T00:00:00Z";
  r.sync_source_device_id = "dev-1";
  r.sync_has_audio = true;
  r.transcription_status = "failed";
  r.transcription_error = "boom";
  const std::int64_t id = insert(r);
  ASSERT_GT(id, 0);

  // The recording's row takes its start from recording_started_at, while the dictation's row,
  // checked next, takes the later timestamp.
  EXPECT_EQ(
      raw_query(paths_.db_path, "SELECT file_path, timestamp_start, duration_seconds FROM AudioRecordings"),
      (Rows{{audio.string(), "2024-03-10 08:05:05", "3.5"}}));
  // Joining on audio_recording_id also proves the link between the two rows: with a wrong or
  // missing id the query would give no row.
  EXPECT_EQ(
      raw_query(
          paths_.db_path,
          "SELECT T.id, AR.file_path, profile_id, T.duration_seconds, transcribed_text, report_markdown, "
          "report_plain_text, report_html, artifact_type, report_type, primary_stt_text, "
          "secondary_stt_text, stt_model_used, timestamp, transcription_latency_seconds, windows_username, "
          "expected_transcription, sync_id, sync_status, sync_expires_at, sync_source_device_id, "
          "sync_has_audio, transcription_status, transcription_error "
          "FROM Transcriptions T JOIN AudioRecordings AR ON AR.id = T.audio_recording_id"),
      (Rows{{std::to_string(id),
             audio.string(),
             "42",
             "3.5",
             "hello",
             "# md",
             "plain",
             "<p>h</p>",
             "generated_report",
             "letter",
             "p",
             "s",
             "model-x",
             "2024-03-10 08:05:09",
             "1.25",
             "ana",
             "e",
             "sync-9",
             "cloud",
             "2024-04-10T00:00:00Z",
             "dev-1",
             "1",
             "failed",
             "boom"}}));
}

// Absent and empty are kept apart. A missing model becomes "unknown" but an empty one stays "",
// and sync_has_audio is NULL when unset but 0 when false. A missing text stays NULL, with no
// default put in its place.
TEST_F(HistoryInsertTest, AbsentFieldsTakeTheirDefaults) {
  NewHistoryRecord plain = dictation(std::nullopt, "2024-03-10 08:00:00");
  plain.transcribed_text.reset();
  NewHistoryRecord empty_model = dictation(std::nullopt, "2024-03-10 09:00:00");
  empty_model.stt_model_used = "";
  empty_model.sync_has_audio = false;
  const std::int64_t first = insert(plain);
  const std::int64_t second = insert(empty_model);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(
      raw_query(paths_.db_path,
                "SELECT audio_recording_id, profile_id, transcribed_text, stt_model_used, sync_status, "
                "sync_has_audio, transcription_status, transcription_error FROM Transcriptions ORDER BY id"),
      (Rows{{"NULL", "NULL", "NULL", "unknown", "local", "NULL", "completed", "NULL"},
            {"NULL", "NULL", "text of 2024-03-10 09:00:00", "", "local", "0", "completed", "NULL"}}));
  EXPECT_EQ(count("AudioRecordings"), "0");
}

// The switch makes an insert succeed with id 0, so callers must not take 0 for a row. The file
// checks show that neither the insert nor the pass creates the database on the way.
TEST_F(HistoryInsertTest, DisabledHistoryWritesNothingAndGivesRowZero) {
  env_.set("VELLORAND_HISTORY_DISABLE", "yes");
  EXPECT_EQ(insert(dictation(recording("r.ogg"), "2024-03-10 08:00:00")), 0);
  EXPECT_FALSE(fs::exists(paths_.db_path));
  EXPECT_TRUE(prune_history(system_clock::now()).ok());
  EXPECT_FALSE(fs::exists(paths_.db_path));
}

// The file path identifies a recording: a second dictation with the same path reuses the row
// already there. Only the stored duration may change, and only from zero or less to a positive
// value.
TEST_F(HistoryInsertTest, SharedRecordingKeepsOneRowAndTakesOnlyAFirstPositiveDuration) {
  struct Case {
    double stored;
    double next;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, 3.0, "3.0"},   // unknown length learns the new one
      {-1.0, 3.0, "3.0"},  // so does a negative one
      {2.0, 5.0, "2.0"},   // a known length is never replaced
      {0.0, 0.0, "0.0"},   // nothing better to take
      {0.0, -4.0, "0.0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " then " + std::to_string(c.next));
    // Each case gets its own file name, so the rows of earlier cases, still in the same database,
    // do not match its path.
    const fs::path audio = recording("shared-" + std::to_string(++n) + ".ogg");
    const std::int64_t a = insert(dictation(audio, "2024-03-10 08:00:00", c.stored));
    NewHistoryRecord second = dictation(audio, "2024-03-10 09:00:00", c.next);
    // This start differs from the first dictation's, so the check below would notice if the second
    // insert overwrote timestamp_start.
    second.recording_started_at = *parse("2024-03-10 08:59:00");
    const std::int64_t b = insert(second);
    const std::string where = " WHERE file_path = '" + audio.string() + "'";
    // The start stays the one the first insert worked out: a stored 2.0 gives 07:59:58, and -1.0
    // gives 08:00:01, since subtracting a negative length moves it forward. In the first case the
    // shared row ends at 3.0, yet the dictations keep 0.0 and 3.0.
    EXPECT_EQ(raw_query(paths_.db_path,
                        "SELECT COUNT(*), duration_seconds, timestamp_start FROM AudioRecordings" + where),
              (Rows{{"1", c.expected,
                     format_history_timestamp(*parse("2024-03-10 08:00:00") -
                                              seconds(static_cast<int>(c.stored)))}}));
    // Both dictations point at it and keep their own durations.
    EXPECT_EQ(raw_query(paths_.db_path,
                        "SELECT COUNT(DISTINCT audio_recording_id), MIN(duration_seconds), "
                        "MAX(duration_seconds) FROM Transcriptions WHERE id IN (" +
                            std::to_string(a) + "," + std::to_string(b) + ")"),
              (Rows{{"1", fmt_double(std::min(c.stored, c.next)), fmt_double(std::max(c.stored, c.next))}}));
  }
}

TEST_F(HistoryInsertTest, AudioPathThatIsNotUnicodeTextIsStoredWithoutAudioRow) {
  // The byte 0xFE never occurs in UTF-8, so this path cannot be stored as text. The dictation
  // matters more than its audio link: it is saved with a NULL audio_recording_id and no error.
  const std::int64_t id = insert(dictation(paths_.recordings_dir / "bad\xfe.ogg", "2024-03-10 08:00:00"));
  EXPECT_GT(id, 0);
  EXPECT_EQ(count("AudioRecordings"), "0");
  EXPECT_EQ(scalar(paths_.db_path, "SELECT audio_recording_id FROM Transcriptions"), "NULL");
}

// Starts each test with five dictation rows and three recordings. The cloud dictation has no
// audio, and the raw row has neither audio nor a text timestamp. Two recordings lie in the
// recordings folder and one outside it, so a test can tell removing a row from deleting its file.
class RetentionTest : public HistoryTest {
 protected:
  void SetUp() override {
    old_file_ = recording("old.ogg");
    new_file_ = recording("new.ogg");
    outside_ = dir_.write("elsewhere/user-file.ogg", "mine");
    insert(dictation(old_file_, "2024-01-01 10:00:00"));
    NewHistoryRecord cloud = dictation(std::nullopt, "2024-01-02 10:00:00");
    cloud.sync_id = "sync-old";
    cloud.sync_status = "cloud";
    insert(cloud);
    insert(dictation(outside_, "2024-01-03 10:00:00"));
    insert(dictation(new_file_, "2024-03-01 10:00:00"));
    // Raw SQL is needed here: the insert writes timestamps as text, and this last row must hold a
    // number.
    raw_exec(paths_.db_path,
             "INSERT INTO PostProcessingEvents (timestamp) VALUES ('2024-01-01 00:00:00'), ('2024-03-01 "
             "00:00:00');"
             "INSERT INTO Transcriptions (stt_model_used, timestamp) VALUES ('other program', 1900000000)");
  }

  // Joins the timestamps, not the transcribed texts, in id order with a semicolon after each, so
  // one comparison shows which rows are left.
  std::string texts() const {
    std::string out;
    for (const auto& row : raw_query(paths_.db_path, "SELECT timestamp FROM Transcriptions ORDER BY id")) {
      out += row[0] + ";";
    }
    return out;
  }

  fs::path old_file_, new_file_, outside_;
};

TEST_F(RetentionTest, RemovesOldRowsOrphanedAudioAndOnlyFilesInTheRecordingsFolder) {
  // A fixed clock makes the cutoff exact. Only the dictation and the event of 1 March are later
  // than it; the other rows of both tables go.
  FakeClock clock(false, system_clock::time_point(*parse("2024-03-10 10:00:00")));
  apply_history_retention(history_settings(true, 30u), clock);  // cutoff 2024-02-09 10:00:00

  // Old rows go whatever their sync status; a numeric timestamp sorts before every text and goes too.
  EXPECT_EQ(texts(), "2024-03-01 10:00:00;");
  EXPECT_EQ(raw_query(paths_.db_path, "SELECT file_path FROM AudioRecordings"), (Rows{{new_file_.string()}}));
  EXPECT_EQ(raw_query(paths_.db_path, "SELECT timestamp FROM PostProcessingEvents"),
            (Rows{{"2024-03-01 00:00:00"}}));
  EXPECT_FALSE(fs::exists(old_file_));
  // The outside recording loses its row like the old one, so a missing row says nothing about
  // whether the file was deleted.
  EXPECT_TRUE(fs::exists(new_file_));
  EXPECT_TRUE(fs::exists(outside_)) << "a file outside the recordings folder is never deleted";
}

// The pass removes every recording no dictation refers to, however it came to have none, not only those
// of the rows it deletes (here it deletes none).
TEST_F(RetentionTest, RemovesEveryRecordingNoDictationRefersTo) {
  struct Case {
    const char* name;
    bool older_file;       // the file was last written before the program kept its list of recordings
    bool dictation_first;  // the recording is a dictation's before `sql` runs
    const char* sql;       // $ID: the recording's id, $PATH: its path
  };
  const Case cases[] = {
      {"older-file", true, false,
       "INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds) VALUES ('$PATH', "
       "'2024-01-01 00:00:00', 1)"},
      {"another-program", false, false,
       "INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds) VALUES ('$PATH', "
       "'2024-01-01 00:00:00', 1)"},
      {"dictation-deleted", false, true, "DELETE FROM Transcriptions WHERE audio_recording_id = $ID"},
      {"dictation-detached", false, true,
       "UPDATE Transcriptions SET audio_recording_id = NULL WHERE audio_recording_id = $ID"},
      // Last: the list can never be built on this file again (a trigger of that name stands in its way).
      {"list-not-built", true, false,
       "CREATE TRIGGER AudioRecordingsToCheck_update AFTER INSERT ON PostProcessingEvents BEGIN SELECT 1; "
       "END; INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds) VALUES ('$PATH', "
       "'2024-01-01 00:00:00', 1)"},
  };
  const auto replaced = [](std::string text, const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the key cannot make
    // the loop run forever.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
    return text;
  };
  // This lies before every text timestamp in the test, so the passes in the loop delete no
  // dictation, and a recording that disappears did so only for want of a reference.
  const auto cutoff = system_clock::time_point(*parse("2000-01-01 00:00:00"));
  ASSERT_TRUE(prune_history(cutoff).ok());  // the row with a numeric timestamp goes: it sorts before any text
  for (const auto& c : cases) {
    const fs::path file = recording(std::string(c.name) + ".ogg");
    // Dropping the triggers and the table takes the database back to having no list, so the
    // recording added next is not noted anywhere. The last case also needs the name free, as its
    // own CREATE TRIGGER would fail otherwise. Without IF EXISTS, a missing trigger makes raw_exec
    // throw.
    if (c.older_file) {
      raw_exec(
          paths_.db_path,
          "DROP TRIGGER AudioRecordingsToCheck_recording_insert; DROP TRIGGER "
          "AudioRecordingsToCheck_recording_update; DROP TRIGGER AudioRecordingsToCheck_insert; DROP "
          "TRIGGER AudioRecordingsToCheck_delete; DROP TRIGGER AudioRecordingsToCheck_update; DROP TABLE "
          "AudioRecordingsToCheck;");
    }
    // Created anew for each case, so the warning check at the end sees only this case's lines.
    LogCapture log;
    if (c.dictation_first) insert(dictation(file, "2024-03-05 10:00:00"));
    // The insert returns the dictation's id, so the recording's id has to be looked up. "0" is
    // only a filler: the cases without a dictation have no $ID in their SQL.
    const std::string id = c.dictation_first ? scalar(paths_.db_path,
                                                      "SELECT id FROM AudioRecordings WHERE "
                                                      "file_path = '" +
                                                          file.string() + "'")
                                             : "0";
    raw_exec(paths_.db_path, replaced(replaced(c.sql, "$PATH", file.string()), "$ID", id));
    // Counted after the case's own SQL, which may itself delete a dictation, so the later
    // comparison measures the pass alone.
    const std::string dictations = count("Transcriptions");

    ASSERT_TRUE(prune_history(cutoff).ok()) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name;
    EXPECT_EQ(scalar(paths_.db_path,
                     "SELECT count(*) FROM AudioRecordings WHERE file_path = '" + file.string() + "'"),
              "0")
        << c.name;
    EXPECT_EQ(count("Transcriptions"), dictations) << c.name;
    // The three are the old, the new and the outside recording, each still used by its dictation
    // from SetUp.
    EXPECT_EQ(count("AudioRecordings"), "3") << c.name << ": the dictations' recordings stay";
    EXPECT_TRUE(fs::exists(old_file_) && fs::exists(new_file_) && fs::exists(outside_)) << c.name;
    // string_view compares the characters; == on two const char pointers would compare addresses.
    // The check below works both ways: the warning must appear in the last case and must not
    // appear in the others.
    const bool unlisted = std::string_view(c.name) == "list-not-built";
    EXPECT_EQ(
        log.text().find("[WARN][app_lib::history] History recordings list not built: ") != std::string::npos,
        unlisted)
        << c.name << ": " << log.text();
  }
}

TEST_F(RetentionTest, SettingsThatKeepEverything) {
  // Includes the row with the numeric timestamp. That it survives the first two calls shows that
  // no pass ran at all, since any pass would remove it.
  const std::string before = texts();
  FakeClock clock(false, system_clock::time_point(*parse("2024-03-10 10:00:00")));
  apply_history_retention(history_settings(false, 1u), clock);
  apply_history_retention(history_settings(true, std::nullopt), clock);
  EXPECT_EQ(texts(), before);
  // A period reaching before any representable text date keeps every text row.
  apply_history_retention(history_settings(true, UINT32_MAX), clock);
  EXPECT_EQ(texts(), "2024-01-01 10:00:00;2024-01-02 10:00:00;2024-01-03 10:00:00;2024-03-01 10:00:00;");
  EXPECT_TRUE(fs::exists(old_file_));
}

TEST_F(RetentionTest, ZeroDaysRemovesEveryEarlierRow) {
  // One second after the newest dictation. With 0 days the cutoff is the present moment, so even
  // that row is earlier and goes, along with its recording and file.
  FakeClock clock(false, system_clock::time_point(*parse("2024-03-01 10:00:01")));
  apply_history_retention(history_settings(true, 0u), clock);
  EXPECT_EQ(count("Transcriptions"), "0");
  EXPECT_EQ(count("AudioRecordings"), "0");
  EXPECT_FALSE(fs::exists(new_file_));
}

// A file that cannot be removed must not keep its row alive, or every later pass would meet it
// again.
TEST_F(RetentionTest, FileAlreadyDeletedByHandIsLoggedAndItsRowStillGoes) {
  fs::remove(old_file_);
  LogCapture log;
  ASSERT_TRUE(prune_history(system_clock::time_point(*parse("2024-02-01 00:00:00"))).ok());
  // The cutoff of 1 February takes the old and the outside recording, leaving only the new one.
  EXPECT_EQ(count("AudioRecordings"), "1");
  // Compared only up to the colon, because the reason after it is the system's own wording.
  EXPECT_NE(
      log.text().find("[WARN][app_lib::history] Failed to remove audio file " + old_file_.string() + ": "),
      std::string::npos)
      << log.text();
}

TEST_F(RetentionTest, FailureIsLoggedNotReported) {
  // Overwrites the database from SetUp with bytes that lack SQLite's file header, so the first
  // access fails with the message expected below.
  dir_.write("data/history.db", std::string(4096, 'z'));
  LogCapture log;
  // Returns nothing to its caller, so the log is the only place where the failure can be seen.
  apply_history_retention(history_settings(true, 1u));
  EXPECT_NE(
      log.text().find("[WARN][app_lib::commands] Failed to apply history retention: file is not a database"),
      std::string::npos)
      << log.text();
}

// The audio row and the dictation row are one transaction: a failing dictation leaves no audio row.
TEST_F(HistoryInsertTest, FailedDictationInsertLeavesNoAudioRow) {
  // This dictation has no audio, so a count of 0 in AudioRecordings below can only mean that the
  // second one's row was rolled back.
  NewHistoryRecord first = dictation(std::nullopt, "2024-03-10 08:00:00");
  first.sync_id = "same";
  insert(first);
  const fs::path audio = recording("orphan.ogg");
  NewHistoryRecord second = dictation(audio, "2024-03-10 09:00:00");
  second.sync_id = "same";
  auto failed = insert_history_record(second);
  ASSERT_FALSE(failed.ok());
  // SQLite's own message, passed on unchanged. It also shows that the second insert got as far as
  // the dictation row.
  EXPECT_EQ(failed.error(), "UNIQUE constraint failed: Transcriptions.sync_id");
  EXPECT_EQ(count("AudioRecordings"), "0");
  EXPECT_EQ(count("Transcriptions"), "1");
  EXPECT_TRUE(fs::exists(audio)) << "the recording itself is never deleted by a failed insert";
}

// A retention pass that starts while a dictation sits between its audio row and its dictation row
// must wait, not take the new recording for an orphan.
TEST_F(HistoryInsertTest, RetentionDuringAnInsertKeepsTheNewRecording) {
  insert(dictation(std::nullopt, "2024-03-10 07:00:00"));  // the file exists before the race
  const fs::path audio = recording("in-flight.ogg");
  // Declared outside the hook on purpose. The destructor of a future from std::async waits for its
  // task, so a future local to the hook would wait for a pass that itself waits for the lock this
  // insert holds.
  std::future<Result<void>> prune;
  std::atomic<bool> prune_done{false};
  // The hook runs on the inserting thread between the two rows and must return before the insert
  // can finish. It therefore waits only until the pass is queued, never for its result.
  detail::set_insert_pause_hook([&] {
    prune = std::async(std::launch::async, [&] {
      // With a cutoff before every dictation, the pass has nothing to remove but recordings
      // without a reference, which is what the new one looks like at this moment.
      auto result = prune_history(system_clock::time_point(*parse("2000-01-01 00:00:00")));
      prune_done = true;
      return result;
    });
    // Go on once the pass waits for the write lock (or, were it not excluded, once it is over).
    const auto give_up = steady_clock::now() + testing::kPatience;
    // Ends when the pass is counted as a waiter, when it is already over, or when the time is up,
    // so a fault gives a failed check rather than a hang.
    while (detail::history_write_waiters() == 0 && !prune_done && steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
  });
  const std::int64_t id = insert(dictation(audio, "2024-03-10 08:00:00"));
  // The hook refers to local variables of this test, so it must be cleared before they go out of
  // scope and before another insert could call it.
  detail::set_insert_pause_hook(nullptr);
  // Shows that the hook really ran; calling get() on a future without a task is undefined.
  ASSERT_TRUE(prune.valid());
  ASSERT_TRUE(prune.get().ok());

  EXPECT_TRUE(fs::exists(audio));
  EXPECT_EQ(raw_query(paths_.db_path,
                      "SELECT AR.file_path FROM Transcriptions T JOIN AudioRecordings AR ON "
                      "AR.id = T.audio_recording_id WHERE T.id = " +
                          std::to_string(id)),
            (Rows{{audio.string()}}));
}

}  // namespace
}  // namespace vellorand::history::test
