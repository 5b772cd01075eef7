/*
 * Runs the history commands (open audio, delete, purge preview, purge) against a real database
 * file and real files in a temporary folder. Each test inserts dictations through the fixture,
 * calls a command, then checks three things: the rows left, the files left on disk and the sources
 * of the emitted update events. Deleting and purging need a confirmation flag, and files outside
 * the recordings folder must survive both, even though their rows go.
 */
#include "history/history_commands.h"

#include <gtest/gtest.h>

#include "history_test_util.h"

namespace vellorand::history::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class HistoryCommandsTest : public HistoryTest {
 protected:
  // Lends out the fixture's own recorder, so sources() sees the events of each command that was
  // given this pointer.
  window_events::WindowEvents* emitter() { return &window_events_; }
  // The sources of `history_updated`, in order.
  std::vector<std::string> sources() const { return window_events_.member_of("history_updated", "source"); }
};

TEST_F(HistoryCommandsTest, OpenAudioHandsOnlyRecordedAudioFilesToTheSystem) {
  const fs::path recorded = recording("recording-1.ogg");
  const fs::path user_file = dir_.write("Music/interview.MP3", "ID3");
  const fs::path program = dir_.write("Downloads/tool.exe", "MZ");
  const fs::path gone = recording("recording-2.ogg");
  for (const auto& path : {recorded, user_file, program, gone})
    insert(dictation(path, "2024-03-10 08:00:00"));
  // Removed after its insert, so this path has a row but no file. The next path is the reverse: a
  // file without a row.
  fs::remove(gone);
  const fs::path unknown = recording("recording-3.ogg");

  struct Case {
    std::string path;
    std::string error;  // empty: opened
  };
  // The errors separate the checks. The program is recorded and exists, so its file type alone
  // rejects it. A path of blanks counts as empty, yet a real path is matched untrimmed: one
  // leading blank makes it unknown, and the expected text then has two blanks after the colon, one
  // from the message and one from the path.
  const Case cases[] = {
      {recorded.string(), ""},
      {user_file.string(), ""},
      {"   ", "audio path empty"},
      {unknown.string(), "audio path is not a recording of the history: " + unknown.string()},
      {std::string(" ").append(recorded.string()),
       "audio path is not a recording of the history:  " + recorded.string()},
      {gone.string(), "audio file not found: " + gone.string()},
      {program.string(), "not an audio file: " + program.string()},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> opened;
    // Stands in for the system's opener and notes its calls, so a rejected path can be shown never
    // to reach it.
    auto result = history_open_audio(c.path, [&](const fs::path& file) -> Result<void> {
      opened.push_back(file);
      return {};
    });
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(result->is_null());
      EXPECT_EQ(opened, std::vector<fs::path>{c.path});
    } else {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(opened.empty());
    }
  }

  // An error from the opener must come back to the caller with its text unchanged.
  auto failed = history_open_audio(recorded.string(), [](const fs::path&) -> Result<void> {
    return Err{"No application is associated with the specified file"};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No application is associated with the specified file");
}

TEST_F(HistoryCommandsTest, DeleteKeepsAudioRowsOtherDictationsStillUse) {
  const fs::path shared = recording("shared.ogg");
  const fs::path outside = dir_.write("Music/own.ogg", "mine");
  const std::int64_t a = insert(dictation(shared, "2024-03-10 08:00:00"));
  const std::int64_t b = insert(dictation(shared, "2024-03-10 09:00:00"));
  const std::int64_t c = insert(dictation(shared, "2024-03-10 10:00:00"));
  const std::int64_t d = insert(dictation(outside, "2024-03-10 11:00:00"));

  // The repeated id and the unknown 999 are tolerated. Row c still refers to the shared file, so
  // its audio row and the file stay: two audio rows remain, one for the shared file and one for
  // the outside file.
  ASSERT_TRUE(history_delete_records({a, b, a, 999}, true, emitter()).ok());
  EXPECT_EQ(raw_query(paths_.db_path, "SELECT id FROM Transcriptions ORDER BY id"),
            (Rows{{std::to_string(c)}, {std::to_string(d)}}));
  EXPECT_EQ(count("AudioRecordings"), "2");
  EXPECT_TRUE(fs::exists(shared));

  // Now the last users of both files go. Both audio rows are deleted, but on disk just the file in
  // the recordings folder is removed.
  ASSERT_TRUE(history_delete_records({c, d}, true, emitter()).ok());
  EXPECT_EQ(count("Transcriptions"), "0");
  EXPECT_EQ(count("AudioRecordings"), "0");
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(outside)) << "files outside the recordings folder are never deleted";
  // One event per call, however many ids it was given.
  EXPECT_EQ(sources(), (std::vector<std::string>{"delete", "delete"}));
}

TEST_F(HistoryCommandsTest, DeleteWithoutConfirmationOrIdsDoesNothing) {
  const std::int64_t id = insert(dictation(recording("r.ogg"), "2024-03-10 08:00:00"));
  // A missing confirmation is no error: the caller gets the same null success as for a completed
  // delete, and no event is sent.
  auto unconfirmed = history_delete_records({id}, false, emitter());
  ASSERT_TRUE(unconfirmed.ok());
  EXPECT_TRUE(unconfirmed->is_null());
  ASSERT_TRUE(history_delete_records({}, true, emitter()).ok());
  EXPECT_EQ(count("Transcriptions"), "1");
  EXPECT_TRUE(sources().empty());
}

TEST_F(HistoryCommandsTest, PurgePreviewListsOnlyFilesAPurgeWouldDelete) {
  const fs::path inside = recording("in.ogg");
  const fs::path outside = dir_.write("Music/own.ogg", "mine");
  insert(dictation(inside, "2024-03-10 08:00:00"));
  insert(dictation(outside, "2024-03-10 09:00:00"));
  insert(dictation(std::nullopt, "2024-03-10 10:00:00"));
  // A stored path that climbs out of the recordings folder is outside it.
  raw_exec(paths_.db_path,
           "INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds) VALUES ('" +
               (paths_.recordings_dir / ".." / ".." / "Music" / "own.ogg").string() +
               "', '2024-03-10 09:00:00', 1), ('   ', '2024-03-10 09:00:00', 1)");

  auto preview = history_purge_preview();
  ASSERT_TRUE(preview.ok()) << preview.error();
  // Three dictations count, including the one without audio. The four audio rows are the inside
  // file, the outside file, the climbing path and the blank path; they are counted, but just the
  // inside file is listed for deletion.
  EXPECT_EQ(preview->dump(), json::OrderedJson({{"transcription_count", 3},
                                                {"audio_count", 4},
                                                {"audio_paths", json::OrderedJson::array({inside.string()})}})
                                 .dump());

  // Switched off, the preview reports zeros although the rows are still in the file.
  env_.set("VELLORAND_HISTORY_DISABLE", "true");
  EXPECT_EQ(history_purge_preview()->dump(), R"({"transcription_count":0,"audio_count":0,"audio_paths":[]})");
}

TEST_F(HistoryCommandsTest, PurgeEmptiesTheTablesAndDeletesRecordings) {
  const fs::path inside = recording("in.ogg");
  const fs::path outside = dir_.write("Music/own.ogg", "mine");
  insert(dictation(inside, "2024-03-10 08:00:00"));
  insert(dictation(outside, "2024-03-10 09:00:00"));
  // Gives the third table a row, so that its count of 0 after the purge proves something.
  raw_exec(paths_.db_path, "INSERT INTO PostProcessingEvents (timestamp) VALUES ('2024-03-10 08:00:00')");

  ASSERT_TRUE(purge_history(false, emitter()).ok());
  EXPECT_EQ(count("Transcriptions"), "2");
  EXPECT_TRUE(sources().empty());

  auto purged = purge_history(true, emitter());
  ASSERT_TRUE(purged.ok());
  EXPECT_TRUE(purged->is_null());
  for (const char* table : {"Transcriptions", "AudioRecordings", "PostProcessingEvents"})
    EXPECT_EQ(count(table), "0");
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(paths_.recordings_dir)) << "folders are never removed";
  EXPECT_EQ(sources(), std::vector<std::string>{"purge"});
}

TEST_F(HistoryCommandsTest, DisabledHistoryStillAnnouncesDeleteAndPurge) {
  const std::int64_t id = insert(dictation(recording("r.ogg"), "2024-03-10 08:00:00"));
  env_.set("VELLORAND_HISTORY_DISABLE", "1");
  // With history switched off both commands succeed and send their event, but leave the database
  // alone, as the remaining row shows.
  ASSERT_TRUE(history_delete_records({id}, true, emitter()).ok());
  ASSERT_TRUE(purge_history(true, emitter()).ok());
  EXPECT_EQ(sources(), (std::vector<std::string>{"delete", "purge"}));
  EXPECT_EQ(count("Transcriptions"), "1");
}

TEST_F(HistoryCommandsTest, DatabaseFailuresAreReturnedWithoutAnEvent) {
  // Puts 4096 bytes without an SQLite header where the database belongs, so each command fails
  // when it uses the file.
  dir_.write("data/history.db", std::string(4096, 'x'));
  for (auto result : {history_delete_records({1}, true, emitter()), purge_history(true, emitter()),
                      history_purge_preview()}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "file is not a database");
  }
  EXPECT_TRUE(sources().empty());
}

}  // namespace
}  // namespace vellorand::history::test
