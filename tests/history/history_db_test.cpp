/*
 * Checks how the history database is opened, created, migrated and seeded from a legacy file,
 * along with the off switch and the timestamp format. Most tests put a file in place or set
 * environment variables, call open_history_db, and then read the result through separate raw SQL
 * helpers, so the code under test does not vouch for itself. The rules that run through them are
 * that existing rows are kept, that a repeated open is harmless, and that a file which cannot be
 * opened as a database is left byte for byte as it was.
 */
#include "history/history_db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "history_test_util.h"

namespace vellorand::history::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> columns_in_order(const fs::path& db, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : raw_query(db, "PRAGMA table_info(" + table + ")")) names.push_back(row[1]);
  return names;
}

// The 28 columns in the order a fresh file must have them. A new column has to be added here, and
// the literal 28 in the legacy copy test has to change with it.
const std::vector<std::string> kTranscriptionColumns = {"id",
                                                        "audio_recording_id",
                                                        "profile_id",
                                                        "duration_seconds",
                                                        "transcribed_text",
                                                        "report_markdown",
                                                        "report_plain_text",
                                                        "report_html",
                                                        "artifact_type",
                                                        "report_type",
                                                        "primary_stt_text",
                                                        "secondary_stt_text",
                                                        "stt_model_used",
                                                        "timestamp",
                                                        "transcription_latency_seconds",
                                                        "windows_username",
                                                        "stt_prompt",
                                                        "post_treatment_prompt",
                                                        "post_treatment_result",
                                                        "expected_transcription",
                                                        "sync_id",
                                                        "sync_status",
                                                        "sync_expires_at",
                                                        "sync_source_device_id",
                                                        "sync_has_audio",
                                                        "transcription_status",
                                                        "transcription_error",
                                                        "created_at"};

class HistoryDbTest : public HistoryTest {};

TEST_F(HistoryDbTest, FreshFileHasTheTablesColumnsAndUniqueIndex) {
  // Not even the folder exists yet, so the open has to create it before the file.
  ASSERT_FALSE(fs::exists(paths_.db_path.parent_path()));
  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  ASSERT_TRUE(fs::is_regular_file(paths_.db_path));

  EXPECT_EQ(
      columns_in_order(paths_.db_path, "AudioRecordings"),
      (std::vector<std::string>{"id", "file_path", "timestamp_start", "duration_seconds", "created_at"}));
  EXPECT_EQ(columns_in_order(paths_.db_path, "Transcriptions"), kTranscriptionColumns);
  EXPECT_EQ(columns_in_order(paths_.db_path, "PostProcessingEvents"),
            (std::vector<std::string>{"id", "profile_id", "original_text", "revised_text", "llm_model_used",
                                      "timestamp", "created_at"}));
  // The word unique is quoted because it is an SQL keyword. The 1 in the expected row means that
  // the index enforces uniqueness, which the test on duplicate sync ids depends on.
  EXPECT_EQ(raw_query(paths_.db_path,
                      "SELECT name, \"unique\" FROM pragma_index_list('Transcriptions') "
                      "WHERE name = 'idx_transcriptions_sync_id'"),
            (Rows{{"idx_transcriptions_sync_id", "1"}}));
  EXPECT_EQ(raw_query(paths_.db_path, "SELECT name FROM pragma_index_info('idx_transcriptions_sync_id')"),
            (Rows{{"sync_id"}}));
  // The defaults and constraints the inserts rely on.
  EXPECT_EQ(scalar(paths_.db_path,
                   "SELECT dflt_value FROM pragma_table_info('Transcriptions') "
                   "WHERE name = 'transcription_status'"),
            "'completed'");
  // Under SET NULL, deleting an audio row clears the reference in its transcriptions instead of
  // deleting them or blocking the delete.
  EXPECT_EQ(scalar(paths_.db_path,
                   "SELECT \"table\" || ':' || on_delete FROM pragma_foreign_key_list('Transcriptions')"),
            "AudioRecordings:SET NULL");

  // A second open changes nothing and still succeeds.
  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  EXPECT_EQ(columns_in_order(paths_.db_path, "Transcriptions"), kTranscriptionColumns);
}

TEST_F(HistoryDbTest, OldShapeFilesAreMigratedWithEveryRowKept) {
  struct Case {
    const char* fixture;
    const char* original_columns;  // the columns that file already had, compared before and after
    Rows durations;                // id, duration_seconds after the backfill
  };
  // The text NULL in the expected rows is how the raw query helper shows an SQL NULL, so these
  // rows still have no duration after the backfill. duration_seconds is left out of the column
  // lists because the migration fills it, which would make the before and after comparison fail.
  const Case cases[] = {
      {"v1_first_release.db",
       "id, audio_recording_id, transcribed_text, stt_model_used, timestamp, created_at",
       {{"1", "4.25"}, {"2", "12.5"}, {"3", "NULL"}, {"4", "12.5"}}},
      {"v2_sync_columns.db",
       "id, audio_recording_id, transcribed_text, stt_model_used, timestamp, windows_username, stt_prompt, "
       "sync_id, "
       "sync_status, sync_source_device_id, sync_has_audio",
       {{"1", "3.0"}, {"2", "NULL"}, {"3", "NULL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Both cases use the same path, and copy_file without options fails if the target exists, so
    // the previous case's file has to go first.
    fs::remove(paths_.db_path);
    fs::create_directories(paths_.db_path.parent_path());
    fs::copy_file(fixture_path(c.fixture), paths_.db_path);
    // The columns are named because SELECT * would return wider rows once the migration has added
    // columns. AudioRecordings below is read with SELECT *, so that comparison also fails if the
    // migration adds a column there.
    const std::string select =
        std::string("SELECT ") + c.original_columns + " FROM Transcriptions ORDER BY id";
    const Rows before = raw_query(paths_.db_path, select);
    const Rows audio_before = raw_query(paths_.db_path, "SELECT * FROM AudioRecordings ORDER BY id");
    const Rows events_before =
        raw_query(paths_.db_path, "SELECT id, original_text FROM PostProcessingEvents");
    // Guards against an empty fixture, with which the comparison of rows before and after would
    // pass without proving anything.
    ASSERT_FALSE(before.empty());

    auto db = open_history_db(paths_.db_path);
    ASSERT_TRUE(db.ok()) << db.error();

    EXPECT_EQ(raw_query(paths_.db_path, select), before);
    EXPECT_EQ(raw_query(paths_.db_path, "SELECT * FROM AudioRecordings ORDER BY id"), audio_before);
    EXPECT_EQ(raw_query(paths_.db_path, "SELECT id, original_text FROM PostProcessingEvents"), events_before);
    // Every column of the current shape exists (order differs on migrated files: columns are appended).
    auto migrated = columns_in_order(paths_.db_path, "Transcriptions");
    std::sort(migrated.begin(), migrated.end());
    auto expected = kTranscriptionColumns;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(migrated, expected);
    // The same seven columns that a fresh file has in this table.
    EXPECT_EQ(columns_in_order(paths_.db_path, "PostProcessingEvents").size(), 7u);
    EXPECT_EQ(raw_query(paths_.db_path, "SELECT id, duration_seconds FROM Transcriptions ORDER BY id"),
              c.durations);
    EXPECT_EQ(scalar(paths_.db_path,
                     "SELECT COUNT(*) FROM Transcriptions WHERE transcription_status <> 'completed'"),
              "0");

    // The list's indexes exist on the old file too, each on its column.
    const std::string indexes =
        "SELECT il.name, ii.name FROM pragma_index_list('Transcriptions') il, pragma_index_info(il.name) ii "
        "WHERE il.name LIKE 'idx_transcriptions_%' ORDER BY il.name";
    const Rows expected_indexes = {{"idx_transcriptions_audio_recording_id", "audio_recording_id"},
                                   {"idx_transcriptions_sync_id", "sync_id"},
                                   {"idx_transcriptions_timestamp", "timestamp"}};
    EXPECT_EQ(raw_query(paths_.db_path, indexes), expected_indexes);
    // The snapshot includes the SQL text of each object, so the comparison after the next open
    // notices a changed definition as well as an added or dropped object.
    const Rows schema = raw_query(paths_.db_path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");

    // The backfill ran once: a duration cleared afterwards stays cleared on the next open.
    raw_exec(paths_.db_path, "UPDATE Transcriptions SET duration_seconds = NULL WHERE id = 1");
    ASSERT_TRUE(open_history_db(paths_.db_path).ok());
    EXPECT_EQ(scalar(paths_.db_path, "SELECT duration_seconds FROM Transcriptions WHERE id = 1"), "NULL");
    EXPECT_EQ(raw_query(paths_.db_path, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema)
        << "a second open changes nothing";
  }
}

TEST_F(HistoryDbTest, DuplicateSyncIdsFailEveryOpenWithoutLosingRows) {
  fs::create_directories(paths_.db_path.parent_path());
  fs::copy_file(fixture_path("v2_sync_columns.db"), paths_.db_path);
  // This is possible because the old file has no unique index yet. The fixture's three rows
  // already include sync-2, so the file now holds four rows and one duplicate pair.
  raw_exec(paths_.db_path,
           "INSERT INTO Transcriptions (transcribed_text, stt_model_used, timestamp, sync_id) "
           "VALUES ('copy', 'm', '2024-03-09 17:00:00', 'sync-2')");

  // Opening twice shows that the first failure does not leave the file in a state in which the
  // next open skips the index and succeeds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = open_history_db(paths_.db_path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), "UNIQUE constraint failed: Transcriptions.sync_id");
  }
  EXPECT_EQ(count("Transcriptions"), "4");
  // The migrations before the index stay applied.
  EXPECT_EQ(scalar(paths_.db_path,
                   "SELECT COUNT(*) FROM pragma_table_info('Transcriptions') WHERE name = 'report_type'"),
            "1");

  // Once the duplicate is gone the index can be built, so the file recovers on the next open
  // without any other repair.
  raw_exec(paths_.db_path, "DELETE FROM Transcriptions WHERE transcribed_text = 'copy'");
  EXPECT_TRUE(open_history_db(paths_.db_path).ok());
}

TEST_F(HistoryDbTest, LegacyFileIsCopiedOnlyWhenNoHistoryFileExists) {
  // The variable's value is used untrimmed: the legacy file's name has the blanks.
  const fs::path legacy = dir_ / "old" / " legacy.db ";
  fs::create_directories(legacy.parent_path());
  fs::copy_file(fixture_path("v1_first_release.db"), legacy);
  // Kept to prove later that the migration ran on the copy and not on the legacy file itself.
  const std::string legacy_bytes = testing::TempDir::read(legacy);
  env_.set("VELLORAND_HISTORY_LEGACY_DB_PATH", legacy.string());

  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  // Four rows is the content of the v1 fixture and 28 the current column count, so the file was
  // first copied and then migrated in a single open.
  EXPECT_EQ(count("Transcriptions"), "4");
  EXPECT_EQ(scalar(paths_.db_path, "SELECT COUNT(*) FROM pragma_table_info('Transcriptions')"), "28");
  EXPECT_EQ(testing::TempDir::read(legacy), legacy_bytes) << "the legacy file is left as it was";
  // No name containing .tmp may remain next to the database after the copy.
  for (const auto& entry : fs::directory_iterator(paths_.db_path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // Once the history file exists, a legacy file is never copied over it.
  raw_exec(paths_.db_path, "DELETE FROM Transcriptions");
  // A second copy would bring the four legacy rows back, so a count of 0 shows that the emptied
  // file was kept.
  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  EXPECT_EQ(count("Transcriptions"), "0");
}

TEST_F(HistoryDbTest, BlankLegacyVariableFallsBackToLocalAppData) {
  const fs::path local = dir_ / "local";
  const fs::path legacy = local / "Programs" / "Vellorand" / "vellorand_data.db";
  fs::create_directories(legacy.parent_path());
  fs::copy_file(fixture_path("v2_sync_columns.db"), legacy);
  // A value of blanks counts as not set, although a value with other characters is used with its
  // blanks. The path built above is the place searched under LOCALAPPDATA.
  env_.set("VELLORAND_HISTORY_LEGACY_DB_PATH", "   ").set("LOCALAPPDATA", local.string());

  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  // Three rows identify the v2 fixture, so the data came from the fallback path.
  EXPECT_EQ(count("Transcriptions"), "3");
  EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(HistoryDbTest, FileThatIsNotADatabaseIsNeverOverwritten) {
  const std::string garbage(8192, 'x');
  dir_.write("data/history.db", garbage);
  // A legacy file is no reason to replace it either.
  const fs::path legacy = dir_ / "legacy.db";
  fs::copy_file(fixture_path("v1_first_release.db"), legacy);
  env_.set("VELLORAND_HISTORY_LEGACY_DB_PATH", legacy.string());

  auto db = open_history_db(paths_.db_path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "file is not a database");
  // Inserting a record must fail on the same file too. The bytes are compared after both attempts,
  // so neither of them may have written to it.
  EXPECT_FALSE(insert_history_record(dictation(std::nullopt, "2024-03-10 08:00:00")).ok());
  EXPECT_EQ(testing::TempDir::read(paths_.db_path), garbage);
}

TEST_F(HistoryDbTest, PathBeginningWithFileIsAPlainFileNameNotAUri) {
  // The name under test is relative, so the test moves into the temporary folder. The working
  // directory belongs to the whole process; it is restored before the first ASSERT, which could
  // otherwise leave the test early and affect later ones.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  // As a URI this would open a read-only database named "hist.db".
  env_.set("VELLORAND_HISTORY_DB_PATH", "file:hist.db?mode=ro");
  auto db = open_history_db();
  const bool created = fs::is_regular_file(dir_ / "file:hist.db?mode=ro");
  const bool uri_file = fs::exists(dir_ / "hist.db");
  fs::current_path(previous);
  ASSERT_TRUE(db.ok()) << db.error();
  // A successful write shows that mode=ro was not taken as an option, since a read-only connection
  // would refuse the insert.
  EXPECT_TRUE(
      db->execute("INSERT INTO PostProcessingEvents (timestamp) VALUES ('2024-01-01 00:00:00')").ok());
  EXPECT_TRUE(created);
  EXPECT_FALSE(uri_file);
}

TEST_F(HistoryDbTest, PathThatIsNotUnicodeTextFailsTheOpen) {
  // The byte 0xff never occurs in valid UTF-8, so this name cannot be turned into text. The open
  // has to return an error here instead of throwing or altering the name.
  auto db = open_history_db(dir_ / "bad\xff.db");
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("not valid Unicode"), std::string::npos);
}

TEST_F(HistoryDbTest, SetUpOpenCreatesTheFileOrLogsWhyNot) {
  // While history is switched off, the set-up call must not create the file.
  env_.set("VELLORAND_HISTORY_DISABLE", "yes");
  init_history_db();
  EXPECT_FALSE(fs::exists(paths_.db_path));

  env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);
  init_history_db();
  // The count can be read as 0 because the tables now exist, so the set-up call created the schema
  // and not just a file.
  EXPECT_EQ(count("Transcriptions"), "0");

  // The set-up call hands nothing back to check here, so its failure is looked for in the log,
  // which must carry the reason from the open.
  dir_.write("data/history.db", std::string(4096, 'x'));
  LogCapture log;
  init_history_db();
  EXPECT_NE(log.text().find("[WARN][app_lib] History DB init failed: file is not a database"),
            std::string::npos)
      << log.text();
}

TEST(HistoryDisabled, ReadsTheSwitchWordsTrimmedAndCaseFree) {
  // Blanks around the word and its case do not matter, so " TRUE " switches history off. The word
  // "on" is not accepted, and an unset or empty variable leaves history on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {" TRUE ", true}, {"1", true}, {"yes", true}, {"Yes", true},
      {"0", false},          {"no", false},    {"", false}, {"on", false},
  };
  for (const auto& [value, expected] : cases) {
    testing::ScopedEnv env("VELLORAND_HISTORY_DISABLE", value);
    EXPECT_EQ(history_disabled(), expected) << value.value_or("<unset>");
  }
}

TEST(HistoryTimestamp, UtcSecondsWithTheFractionDropped) {
  using namespace std::chrono;
  const auto base = sys_days(year(2024) / 3 / 10) + hours(8) + minutes(5) + seconds(9);
  // 999 ms are dropped and not rounded up, so 08:05:09.999 stays at second 09.
  EXPECT_EQ(format_history_timestamp(system_clock::time_point(base + milliseconds(999))),
            "2024-03-10 08:05:09");
  // Half a second before the epoch has to round down to -1 s, which is 23:59:59 of the day before.
  // Cutting towards zero would give 1970-01-01 00:00:00.
  EXPECT_EQ(format_history_timestamp(system_clock::time_point(sys_seconds(seconds(-1)) + milliseconds(500))),
            "1969-12-31 23:59:59");
  // The year is padded to four digits, which keeps the text at a fixed width and lets it sort by
  // time.
  EXPECT_EQ(format_history_timestamp(sys_seconds(sys_days(year(1) / 1 / 1))), "0001-01-01 00:00:00");
}

}  // namespace
}  // namespace vellorand::history::test
