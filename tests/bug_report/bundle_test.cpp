// The bundle command on scripted sources: the staging folder and the archive in the temporary folder,
// each attachment kind with its names, limits and warnings, the texts of the report, and the archive read
// back with libzip and with Python's zipfile.
#include "bug_report/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <random>

#include "base/ids.h"
#include "bug_report/bug_report_fixture.h"
#include "bug_report/bundle_files.h"
#include "bug_report/bundle_zip.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "support/zip_reader.h"

namespace vellorand::bug_report {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::testing::ElementsAre;
using testing::environment_of;
using testing::history_row;
using vellorand::testing::read_zip;
using vellorand::testing::TempDir;
using vellorand::testing::ZipEntry;

// A fixed id lets the tests spell out the archive's path and the whole report text in advance.
constexpr const char* kId = "2b7e1516-28ae-4d2a-abf7-158809cf4f3c";

// Encodes test payloads three bytes at a time as four 6-bit symbols, then pads the rest. One
// left-over byte gives two symbols and "==", two give three symbols and "=". For "q" (0x71,
// 01110001) the groups are 011100 and 010000, which are 28 and 16, so the result is "cQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The cast to uint8_t comes first: where char is signed, a byte of 0x80 or more would
    // otherwise widen with its upper bits set and spoil the neighbouring groups.
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Keeps the order of the entries, so an ElementsAre on the result also checks their order in the
// archive.
std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Returns a reference into the vector passed in. Callers that pass read_zip(...) directly must
// copy or compare the bytes within the same statement, as the temporary vector dies at its end. An
// absent name throws, which GoogleTest reports as a failure of the running test.
const ZipEntry& entry_named(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e;
  }
  throw std::runtime_error("no entry " + name);
}

// Python's zipfile view of the archive: one line per entry, "name method mode".
std::string python_listing(const fs::path& archive) {
  // The script has a real line break after the import because Python does not accept a for
  // statement after a semicolon on the same line. The upper 16 bits of external_attr hold the Unix
  // mode.
  const std::string command =
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type, "
      "oct(i.external_attr >> 16))' " +
      archive.string();
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose waits for Python and returns its exit status, so an archive that zipfile cannot open
  // fails here and not merely through a short listing.
  EXPECT_EQ(::pclose(pipe), 0) << out;
  return out;
}

// Bundles are written under temp_, while the files they collect lie under profile_, so a test can
// look at the output alone. Tests change the members first and then call build(), which makes
// fresh sources from them.
class Bundle : public ::testing::Test {
 protected:
  // The log folder is named but not created, so a test that writes no log gets the "Log directory
  // does not exist" warning. The store text is 25 bytes long, a size the manifest test relies on.
  void SetUp() override {
    paths_.store_path =
        profile_.write("config/vellorand-store.json", R"({"history_enabled": true})").string();
    paths_.log_dir = (profile_ / "logs").string();
    backend_.base_url = "https://api.vellorand.example";
    backend_.api_key = "k";
    version_ = Json{{"version", "3.1.0"}};
  }

  // Paths and the log folder are copied at the time of the call, but the callbacks capture this
  // and read the members when they run. The fixture must therefore outlive the sources, and a
  // change to paths_ needs a new call to take effect.
  BundleSources sources() {
    BundleSources s;
    s.temp_dir = temp_.path();
    s.clock = &clock_;
    s.new_report_id = [this] { return report_id_; };
    // The padded version shows that blanks are trimmed: the subject line is expected to say "app
    // 0.2.67".
    s.identity = settings::runtime_identity(" 0.2.67 ", {});
    s.session_id = "session-1";
    s.paths = paths_;
    s.app_log_dir = app_log_dir_;
    // Lies outside the log folder, so telemetry is never picked up as one of the logs. Nothing
    // exists here until a test writes it.
    s.telemetry_path = profile_ / "logs-elsewhere" / "vellorand-telemetry.jsonl";
    s.api_key_storage_mode = "windows-credential";
    s.read_settings = [this] {
      // Settings and version reads share one counter, which lets the blank-input test show that
      // neither took place.
      ++reads_;
      return SettingsRead{backend_, {}};
    };
    s.version_document = [this] {
      ++reads_;
      return version_;
    };
    // Stands in for the history store: it notes the limit asked for, then either fails or returns
    // the first rows up to that limit. As the cut is made at the end, history_ has to be listed
    // newest first whenever it holds more rows than the limit.
    s.newest_history = [this](std::int64_t limit) -> Result<std::vector<history::HistoryRecord>> {
      history_limit_ = limit;
      if (history_error_) return Err{*history_error_};
      std::vector<history::HistoryRecord> rows = history_;
      if (rows.size() > static_cast<std::size_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
      return rows;
    };
    s.triggers = [] { return TriggerDiagnosticsSnapshot{}; };
    s.audio_input = [] { return AudioInputDiagnosticsSnapshot{}; };
    s.runtime = [] { return RuntimeDiagnosticsSnapshot{false, "idle"}; };
    s.environment = environment_of({});
    return s;
  }

  // The default description has outer blanks and an inner line break, so the tests see the former
  // trimmed and the latter kept, as a raw break in the plain text and as \n in the JSON.
  static CreateBugReportBundleInput input(std::string title = "Le collage échoue",
                                          std::string description = "  Rien n'arrive\ndans Word.  ") {
    return CreateBugReportBundleInput{std::move(title), std::move(description), "fr", {}, {}};
  }

  Result<CreateBugReportBundleResult> build(const CreateBugReportBundleInput& in) {
    return create_bug_report_bundle(in, sources());
  }
  // Built from the current report_id_, so staging() and manifest() refer to the latest build as
  // long as the id is not changed after it.
  fs::path staging() const { return temp_.path() / (std::string("vellorand-bug-report-") + report_id_); }
  Json manifest() const { return json::parse_strict(TempDir::read(staging() / "manifest.json")); }

  TempDir temp_;
  TempDir profile_;
  // The fraction .4 is expected back as .400 in the report, which pins the three-digit
  // milliseconds.
  FakeClock clock_{false, time_util::parse_rfc3339("2026-12-15T01:02:03.4Z").value()};
  std::string report_id_ = kId;
  runtime_paths::RuntimeStoragePaths paths_;
  std::optional<fs::path> app_log_dir_;
  settings::BackendConfig backend_;
  Json version_;
  std::vector<history::HistoryRecord> history_;
  std::optional<std::string> history_error_;
  // Stays empty until the history callback runs, so a comparison with 200 also proves that the
  // callback was used.
  std::optional<std::int64_t> history_limit_;
  int reads_ = 0;
};

// The title is checked first, as the case with both fields blank shows. U+2003 counts as a blank
// too. The empty folder and the zero counter show that the check comes before the staging folder
// is made and before settings or version are read.
TEST_F(Bundle, ABlankTitleOrDescriptionFailsBeforeAnythingIsWritten) {
  const std::pair<CreateBugReportBundleInput, const char*> cases[] = {
      {input(" \t\xE2\x80\x83", "d"), "Bug report title is required"},
      {input("", ""), "Bug report title is required"},
      {input("t", "\n "), "Bug report description is required"},
  };
  for (const auto& [in, error] : cases) {
    EXPECT_EQ(build(in).error(), error);
  }
  EXPECT_TRUE(fs::is_empty(temp_.path()));
  EXPECT_EQ(reads_, 0);
}

TEST_F(Bundle, AReportWithoutSelectionsOrImages) {
  backend_.api_key = " \t ";  // blanks only: no credential
  const auto result = build(input());
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path archive = temp_.path() / (std::string("vellorand-bug-report-") + kId + ".zip");
  EXPECT_EQ(result->report_id, kId);
  EXPECT_EQ(result->zip_path, archive.string());
  EXPECT_EQ(result->zip_size_bytes, fs::file_size(archive));
  EXPECT_EQ(result->subject, "[Vellorand Desktop][Bug] Le collage échoue | app 0.2.67 | backend 3.1.0");
  EXPECT_THAT(result->warnings, ElementsAre("Log directory does not exist: " + *paths_.log_dir));
  // The description appears twice: as plain text for a reader, and inside the markers as JSON with
  // its keys in alphabetical order and the line break escaped. The comparison is exact, so a
  // change of spacing or key order fails here.
  EXPECT_EQ(
      result->body_text,
      "Vellorand Desktop bug report\n\nTitle: Le collage échoue\nReport ID: " + std::string(kId) +
          "\nCreated at (UTC): 2026-12-15T01:02:03.400+00:00\n\nDescription:\nRien n'arrive\ndans Word.\n\n"
          "[VELLORAND_BUG_REPORT_V1]\n{\n  \"createdAtUtc\": \"2026-12-15T01:02:03.400+00:00\",\n"
          "  \"description\": \"Rien n'arrive\\ndans Word.\",\n  \"reportId\": \"" +
          kId +
          "\",\n  \"schemaVersion\": \"vellorand_bug_report_v1\",\n  \"selectedTranscriptionCount\": 0,\n"
          "  \"selectedTranscriptionIds\": [],\n  \"title\": \"Le collage échoue\"\n}\n"
          "[/VELLORAND_BUG_REPORT_V1]\n\nThe full diagnostic bundle is attached as a ZIP file.\n");

  const auto entries = read_zip(archive);
  // These five entries are present even with nothing selected and no images. They come in path
  // order, not in the order in which they were made.
  EXPECT_THAT(names_of(entries), ElementsAre("manifest.json", "report.md", "settings/vellorand-store.json",
                                             "transcriptions/selected.json", "user_description.txt"));
  // The stamp is worked out from the fake clock, so entries must carry the report's time and not
  // the modification time of the staged files.
  const DosTime dos = dos_time_utc(clock_.system_now());
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
    // Octal 0100644 is a regular file that its owner can write and others can read.
    EXPECT_EQ(e.unix_mode, 0100644u);
    EXPECT_EQ(e.dos_time, dos.time);
    EXPECT_EQ(e.dos_date, dos.date);
    EXPECT_EQ(e.bytes, TempDir::read(staging() / e.name));  // the staging folder stays
  }
  // Having no selection still writes the file, as an empty array, so a reader of the archive need
  // not handle its absence.
  EXPECT_EQ(entry_named(entries, "transcriptions/selected.json").bytes, "[]");
  EXPECT_EQ(entry_named(entries, "user_description.txt").bytes, "Rien n'arrive\ndans Word.\n");
  EXPECT_EQ(entry_named(entries, "report.md").bytes,
            "# Vellorand Desktop Bug Report\n\n- Title: Le collage échoue\n"
            "- Created at (UTC): 2026-12-15T01:02:03.400+00:00\n- Selected transcriptions: 0\n\n"
            "## Description\n\nRien n'arrive\ndans Word.\n");
  EXPECT_EQ(entry_named(entries, "settings/vellorand-store.json").bytes, R"({"history_enabled": true})");

  const Json m = manifest();
  // The key set above is made of blanks only, and the manifest reports presence without the key
  // itself.
  EXPECT_EQ(m["backend"]["apiKeyPresent"], false);
  EXPECT_EQ(m["backend"]["version"], version_);
  EXPECT_EQ(m["locale"], "fr");
  EXPECT_EQ(m["summary"]["description"], "Rien n'arrive\ndans Word.");
  EXPECT_EQ(m["attachments"]["settings"],
            Json::parse(R"([{"path":"settings/vellorand-store.json","sizeBytes":25}])"));
  // A second, independent reader must agree with libzip on names, order and modes; method 8 is
  // deflate.
  EXPECT_EQ(python_listing(archive),
            "manifest.json 8 0o100644\nreport.md 8 0o100644\nsettings/vellorand-store.json 8 0o100644\n"
            "transcriptions/selected.json 8 0o100644\nuser_description.txt 8 0o100644\n");
}

// The label is the version when that is a string, else git_ref: with version 3 and git_ref "main"
// it is "main". An error object gives "unknown", and so does an array, even one that holds a
// version string. The manifest keeps the document unchanged in each case.
TEST_F(Bundle, TheServiceLabelOfTheSubject) {
  const std::pair<Json, const char*> cases[] = {
      {Json{{"version", "mock-backend-v0.0.0"}, {"mock", true}}, "mock-backend-v0.0.0"},
      {Json{{"git_ref", "main"}, {"version", 3}}, "main"},
      {Json{{"error", "{\"type\":\"request_error\"}"}}, "unknown"},
      {Json::array({"3.1.0"}), "unknown"},
  };
  for (const auto& [version, label] : cases) {
    version_ = version;
    // A new id gives each round its own staging folder and archive, so manifest() cannot read the
    // result of an earlier round.
    report_id_ = ids::new_uuid_v4();
    const auto result = build(input("T"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->subject, std::string("[Vellorand Desktop][Bug] T | app 0.2.67 | backend ") + label);
    EXPECT_EQ(manifest()["backend"]["version"], version);
  }
}

TEST_F(Bundle, ScreenshotsAreNamedTypedAndNeverReplaceEachOther) {
  auto in = input();
  in.clipboard_images = {
      {"capture", " IMAGE/PNG ", base64("twelve bytes"), 10},
      {"???", "image/png", base64("q"), std::nullopt},
      {"Shot.PNG", "image/png", base64("shot"), 4},
      {"photo.jpeg", "image/jpg", base64("jpeg"), std::nullopt},
      {"capture", "image/png", base64("second capture"), std::nullopt},
  };
  const auto result = build(in);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_THAT(result->warnings, ElementsAre("Screenshot 1 declared size 10 but decoded to 12 bytes.",
                                            "Log directory does not exist: " + *paths_.log_dir));
  const auto entries = read_zip(result->zip_path);
  EXPECT_EQ(entry_named(entries, "screenshots/capture.png").bytes, "twelve bytes");
  EXPECT_EQ(entry_named(entries, "screenshots/capture-2.png").bytes, "second capture");
  EXPECT_EQ(entry_named(entries, "screenshots/screenshot-2.png").bytes, "q");
  EXPECT_EQ(entry_named(entries, "screenshots/Shot.PNG").bytes, "shot");
  EXPECT_EQ(entry_named(entries, "screenshots/photo.jpeg.jpg").bytes, "jpeg");
  // The manifest lists images in the order given, so "capture-2.png" comes last here although the
  // archive sorts it by path. Its sizes are the decoded ones: 12 for the first image, not the
  // declared 10.
  EXPECT_EQ(manifest()["attachments"]["screenshots"],
            Json::parse(R"([{"path":"screenshots/capture.png","sizeBytes":12},
                            {"path":"screenshots/screenshot-2.png","sizeBytes":1},
                            {"path":"screenshots/Shot.PNG","sizeBytes":4},
                            {"path":"screenshots/photo.jpeg.jpg","sizeBytes":4},
                            {"path":"screenshots/capture-2.png","sizeBytes":14}])"));
}

// A bad payload stops the whole report, even when the image before it is good, and no archive is
// left under the final name. The first payload fails on the colon of its data URL prefix, the
// second on a line break inserted after four symbols.
TEST_F(Bundle, AScreenshotPayloadThatIsNotStrictBase64FailsTheReport) {
  for (const std::string& payload :
       {"data:image/png;base64," + base64("abc"), base64("abcdef").insert(4, "\n")}) {
    auto in = input();
    in.clipboard_images = {{"ok", "image/png", base64("fine"), std::nullopt},
                           {"bad", "image/png", payload, 3}};
    const auto result = build(in);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), ::testing::StartsWith("Invalid screenshot payload: Invalid symbol "));
  }
  EXPECT_FALSE(fs::exists(temp_.path() / (std::string("vellorand-bug-report-") + kId + ".zip")));
}

TEST_F(Bundle, SelectedRowsAndTheirRecordings) {
  // Each recording a short WAV of its own (its samples differ), whatever its name says.
  short tone = 0;
  // Writes WAV data under the given name, whatever its extension, and returns the path for a row's
  // audio_path. Raising tone for each file makes their bytes differ, so the checks below can tell
  // which recording ended up under which name.
  const auto rec = [&](const std::string& name) {
    const fs::path path = profile_ / "audio_records" / name;
    fs::create_directories(path.parent_path());
    return vellorand::testing::write_wav(path, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                         std::vector<short>(160, ++tone))
        .string();
  };
  const auto bytes_of = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Fills exactly 200 rows, ids 300 down to 101, so the row with id n sits at index 300 - n; id
  // 290 is at index 10. The helper below is valid for these ids alone.
  for (std::int64_t id = 300; id > 100; --id) history_.push_back(history_row(id));  // newest first
  auto row = [&](std::int64_t id) -> history::HistoryRecord& {
    return history_[static_cast<std::size_t>(300 - id)];
  };
  row(290).audio_path = rec("recording-1700000000000.ogg");
  // Row 289 names a file that is never created, while row 288 is left without a path. Both are
  // requested below, but just the first leads to a warning.
  row(289).audio_path = (profile_ / "audio_records" / "gone.ogg").string();
  row(287).audio_path = rec("recording-1700000000001");
  // The accented letter is dropped from the name, so this recording and the next both want
  // "rec.mp3". Row 286 is selected first and gets the plain name; row 285 becomes "rec-2.mp3".
  row(286).audio_path = rec("rec \xC3\xA9.mp3");
  row(285).audio_path = rec("rec.mp3");
  row(284).audio_path = rec("kept-out.ogg");
  history_.push_back(history_row(50, rec("old.ogg")));  // row 201: outside

  auto in = input();
  // Nine selections give eight results: 50 lies past the 200 newest rows and is left out with a
  // warning, while 290 is kept both times. 284 has a recording but does not ask for it.
  in.selected_transcriptions = {{290, true}, {289, true}, {288, true},  {50, true}, {287, true},
                                {286, true}, {285, true}, {284, false}, {290, true}};
  const auto result = build(in);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(history_limit_, 200);
  // Warnings follow the order of the selections, and the one about the log folder comes after
  // them.
  EXPECT_THAT(result->warnings,
              ElementsAre("Audio for transcription 289 was requested but is not available locally.",
                          "Selected transcription 50 was not found in local history.",
                          "Log directory does not exist: " + *paths_.log_dir));

  const auto entries = read_zip(result->zip_path);
  // "rec-2.mp3" comes before "rec.mp3" because the dash (0x2D) sorts below the dot (0x2E).
  EXPECT_THAT(
      names_of(entries),
      ElementsAre("audio/rec-2.mp3", "audio/rec.mp3", "audio/recording-1700000000000.ogg",
                  "audio/recording-1700000000001.bin", "manifest.json", "report.md",
                  "settings/vellorand-store.json", "transcriptions/selected.json", "user_description.txt"));
  EXPECT_EQ(entry_named(entries, "audio/recording-1700000000000.ogg").bytes, bytes_of(*row(290).audio_path));
  EXPECT_EQ(entry_named(entries, "audio/rec.mp3").bytes, bytes_of(*row(286).audio_path));
  EXPECT_EQ(entry_named(entries, "audio/rec-2.mp3").bytes, bytes_of(*row(285).audio_path));

  const Json selected = json::parse_strict(entry_named(entries, "transcriptions/selected.json").bytes);
  const Json m = manifest();
  EXPECT_EQ(m["selectedTranscriptions"], selected);
  ASSERT_EQ(selected.size(), 8u);
  struct Flags {
    std::int64_t id;
    bool requested, available, included;
  };
  // The three flags are independent facts: audioAvailable is true for 284 although nobody asked
  // for it, and audioIncluded needs both a request and a usable file. The order is that of the
  // selections, with 50 removed.
  const Flags flags[] = {{290, true, true, true},   {289, true, false, false}, {288, true, false, false},
                         {287, true, true, true},   {286, true, true, true},   {285, true, true, true},
                         {284, false, true, false}, {290, true, true, true}};
  for (std::size_t i = 0; i < selected.size(); ++i) {
    SCOPED_TRACE(flags[i].id);
    EXPECT_EQ(selected[i]["id"], flags[i].id);
    EXPECT_EQ(selected[i]["includeAudio"], flags[i].requested);
    EXPECT_EQ(selected[i]["audioAvailable"], flags[i].available);
    EXPECT_EQ(selected[i]["audioIncluded"], flags[i].included);
  }
  // The selection keeps the row's original local path, not the name inside the archive, and null
  // where the row has none.
  EXPECT_EQ(selected[0]["audioPath"], *row(290).audio_path);
  EXPECT_EQ(selected[2]["audioPath"], nullptr);
  EXPECT_EQ(m["attachments"]["audio"].size(), 4u);  // the recording selected twice is listed once
  EXPECT_THAT(
      entry_named(entries, "report.md").bytes,
      ::testing::EndsWith("\n\n## Selected Transcriptions\n\n"
                          "- #290 | 2026-12-14 09:30:00 | audio included: true | audio requested: true\n"
                          "- #289 | 2026-12-14 09:30:09 | audio included: false | audio requested: true\n"
                          "- #288 | 2026-12-14 09:30:08 | audio included: false | audio requested: true\n"
                          "- #287 | 2026-12-14 09:30:07 | audio included: true | audio requested: true\n"
                          "- #286 | 2026-12-14 09:30:06 | audio included: true | audio requested: true\n"
                          "- #285 | 2026-12-14 09:30:05 | audio included: true | audio requested: true\n"
                          "- #284 | 2026-12-14 09:30:04 | audio included: false | audio requested: false\n"
                          "- #290 | 2026-12-14 09:30:00 | audio included: true | audio requested: true\n"));
  // Counts the rows found, repeated 290 included, not the nine that were asked for.
  EXPECT_NE(result->body_text.find("\"selectedTranscriptionCount\": 8"), std::string::npos);

  // A failing history read ends the report with the store's own message, unlike a single absent
  // row or recording, which costs only a warning.
  history_error_ = "database is locked";
  report_id_ = ids::new_uuid_v4();
  EXPECT_EQ(build(in).error(), "database is locked");
}

// A row's audio path may name anything a picked file named: only a regular file that reads as audio
// goes into the bundle; anything else is "not available locally" and the bundle is still made.
TEST_F(Bundle, ARowsAudioIsIncludedOnlyWhenItIsAudio) {
  const fs::path secret = profile_.write("secret.txt", "password=hunter2");
  const fs::path folder = profile_ / "a-folder";
  fs::create_directories(folder);
  // Opening a pipe that has no writer blocks a plain read, so the file's type has to be looked at
  // before it is opened; otherwise this test would hang rather than fail. Its .wav name alone must
  // not let it in.
  const fs::path pipe = profile_ / "a-pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path passwd_link = profile_ / "link.mp3";
  // The link has an audio name but leads to the text file, so neither the name nor the link may
  // decide.
  fs::create_symlink(secret, passwd_link);
  const std::vector<fs::path> not_audio{secret, folder, pipe, passwd_link};
  auto in = input();
  for (std::size_t i = 0; i < not_audio.size(); ++i) {
    const auto id = static_cast<std::int64_t>(10 + i);
    history_.push_back(history_row(id, not_audio[i].string()));
    in.selected_transcriptions.push_back({id, true});
  }
  const auto result = build(in);
  ASSERT_TRUE(result.ok()) << result.error();
  for (std::size_t i = 0; i < not_audio.size(); ++i) {
    // Contains is used because the warning about the absent log folder is in the list as well.
    EXPECT_THAT(result->warnings, ::testing::Contains("Audio for transcription " + std::to_string(10 + i) +
                                                      " was requested but is not available locally."))
        << not_audio[i];
  }
  for (const auto& entry : read_zip(result->zip_path))
    EXPECT_FALSE(entry.name.starts_with("audio/")) << entry.name;
}

TEST_F(Bundle, TheThreeNewestLogsEachCutToItsLastMebibyte) {
  const auto now = fs::file_time_type::clock::now();
  std::string big(3 * 1024 * 1024, 'x');
  // A letter every 1000 bytes breaks up the run of x, so a tail taken from the wrong offset does
  // not compare equal.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  // By age in hours the three newest are Vellorand.log (1), "c d.log" (2) and f.log (3); e.log and
  // b.log must stay out.
  const std::tuple<const char*, std::string, int> logs[] = {{"Vellorand.log", big, 1},
                                                            {"b.log", "b", 5},
                                                            {"c d.log", "c", 2},
                                                            {"e.log", "e", 4},
                                                            {"f.log", "f", 3}};
  for (const auto& [name, content, age] : logs) {
    fs::last_write_time(profile_.write(std::string("logs/") + name, content), now - std::chrono::hours(age));
  }
  const auto result = build(input());
  ASSERT_TRUE(result.ok()) << result.error();
  // The folder exists this time, and cutting a log gives no warning, unlike cutting the telemetry
  // file.
  EXPECT_TRUE(result->warnings.empty());
  const auto entries = read_zip(result->zip_path);
  EXPECT_THAT(names_of(entries),
              ::testing::IsSupersetOf({"logs/Vellorand.log", "logs/c-d.log", "logs/f.log"}));
  // IsSupersetOf would accept further logs, so the count of three is checked separately.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const ZipEntry& e) { return e.name.starts_with("logs/"); }),
            3);
  EXPECT_TRUE(entry_named(entries, "logs/Vellorand.log").bytes == big.substr(big.size() - 1048576));
  // The newest log comes first in the manifest, with the size after the cut.
  EXPECT_EQ(manifest()["attachments"]["logs"][0],
            Json::parse(R"({"path":"logs/Vellorand.log","sizeBytes":1048576})"));
}

// A blank log_dir counts as none, so the shell's folder is used, and the manifest records the
// folder that was really read. With neither folder there is null in the manifest and no warning,
// since nothing was expected to exist.
TEST_F(Bundle, TheShellsLogFolderServesWhenThePathsHaveNone) {
  paths_.log_dir = "  ";
  app_log_dir_ = profile_ / "shell-logs";
  profile_.write("shell-logs/Vellorand.log", "from the shell");
  const auto result = build(input());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(entry_named(read_zip(result->zip_path), "logs/Vellorand.log").bytes, "from the shell");
  EXPECT_EQ(manifest()["runtimeStoragePaths"]["log_dir"], app_log_dir_->string());

  app_log_dir_.reset();  // no folder at all: no logs, no warning
  report_id_ = ids::new_uuid_v4();
  const auto without = build(input());
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without->warnings.empty());
  EXPECT_EQ(manifest()["runtimeStoragePaths"]["log_dir"], nullptr);
}

TEST_F(Bundle, TelemetryIsCutToItsLast512KiB) {
  for (const std::size_t size : {std::size_t{524288}, std::size_t{524289}}) {
    SCOPED_TRACE(size);
    std::string lines(size, 'x');
    // The mark on the first byte shows where the cut falls. At 524288 bytes the file is copied
    // whole and starts with A; at 524289 the first byte is lost, the copy starts with x, and the
    // warning appears.
    lines.front() = 'A';
    profile_.write("logs-elsewhere/vellorand-telemetry.jsonl", lines);
    report_id_ = ids::new_uuid_v4();
    const auto result = build(input());
    ASSERT_TRUE(result.ok()) << result.error();
    const std::string copied =
        entry_named(read_zip(result->zip_path), "telemetry/vellorand-telemetry.jsonl").bytes;
    EXPECT_EQ(copied.size(), 524288u);
    EXPECT_EQ(copied.front(), size == 524288 ? 'A' : 'x');
    const bool warned =
        std::find(result->warnings.begin(), result->warnings.end(),
                  "Telemetry file was truncated to the most recent 512 KiB.") != result->warnings.end();
    EXPECT_EQ(warned, size > 524288);
  }
}

TEST_F(Bundle, TheSettingsStoreCopyAndItsWarnings) {
  fs::create_directories(profile_ / "a-folder");
  const std::pair<std::string, std::string> warned[] = {
      {" \t", "Settings store path is empty."},
      {(profile_ / "missing.json").string(),
       "Settings store file does not exist: " + (profile_ / "missing.json").string()},
      {(profile_ / "a-folder").string() + " ",
       "Settings store path is not a file: " + (profile_ / "a-folder").string()},
  };
  for (const auto& [path, warning] : warned) {
    SCOPED_TRACE(path);
    paths_.store_path = path;
    report_id_ = ids::new_uuid_v4();
    const auto result = build(input());
    ASSERT_TRUE(result.ok()) << result.error();
    // The settings warning is last because the one about the absent log folder is added before it.
    // None of the three cases stops the report; the settings list is just empty.
    EXPECT_EQ(result->warnings.back(), warning);
    EXPECT_EQ(manifest()["attachments"]["settings"], Json::array());
  }

  // A credential written into the store by hand does not travel; everything else is copied as it is.
  const std::string hand_edited =
      "{\n  \"api_key\": \"vello_hand-written-secret\",\n  \"backend_url\": \"x\"\n}\n";
  paths_.store_path = profile_.write("config/vellorand-store.json", hand_edited).string();
  report_id_ = ids::new_uuid_v4();
  auto result = build(input());
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string copy = entry_named(read_zip(result->zip_path), "settings/vellorand-store.json").bytes;
  // Only the value is replaced by null: the key, line breaks and indentation stay as they were.
  EXPECT_EQ(copy, "{\n  \"api_key\": null,\n  \"backend_url\": \"x\"\n}\n");

  // With the key already null the odd spacing must survive byte for byte, which shows that a store
  // without a credential is not parsed and written anew.
  const std::string as_written = "{\"api_key\":null,  \"backend_url\":\"x\"}";
  profile_.write("config/vellorand-store.json", as_written);
  report_id_ = ids::new_uuid_v4();
  result = build(input());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(entry_named(read_zip(result->zip_path), "settings/vellorand-store.json").bytes, as_written);
}

TEST_F(Bundle, TheArchiveHoldsEveryKindInPathOrder) {
  profile_.write("logs/app.log", "log");
  profile_.write("logs-elsewhere/vellorand-telemetry.jsonl", "{}\n");
  // Only a real recording travels: a WAV of ten silent milliseconds.
  const fs::path recording = profile_ / "r" / "recording-1.wav";
  fs::create_directories(recording.parent_path());
  vellorand::testing::write_wav(recording, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                std::vector<short>(160, 0));
  history_ = {history_row(1, recording.string())};
  auto in = input();
  in.selected_transcriptions = {{1, true}};
  in.clipboard_images = {{"shot", "image/png", base64("png"), 3}};
  const auto result = build(in);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_THAT(names_of(read_zip(result->zip_path)),
              ElementsAre("audio/recording-1.wav", "logs/app.log", "manifest.json", "report.md",
                          "screenshots/shot.png", "settings/vellorand-store.json",
                          "telemetry/vellorand-telemetry.jsonl", "transcriptions/selected.json",
                          "user_description.txt"));
  EXPECT_NE(python_listing(result->zip_path).find("telemetry/vellorand-telemetry.jsonl 8 0o100644\n"),
            std::string::npos);
}

TEST(BundleSize, TheLimitIsAcceptedOneByteMoreIsNot) {
  // 18874368 is 18 * 1048576, that is 18 MiB, and the limit itself is still accepted.
  EXPECT_TRUE(check_bundle_size(0).ok());
  EXPECT_TRUE(check_bundle_size(18874368).ok());
  EXPECT_EQ(
      check_bundle_size(18874369).error(),
      "Bug report bundle is too large (18874369 bytes). Remove audio samples or screenshots and try again.");
}

TEST_F(Bundle, AnOversizedBundleIsRefusedAndLeftOnDisk) {
  // Random bytes hardly deflate, so an image of exactly 18 MiB together with the other entries
  // takes the archive past the limit. The fixed seed makes the same noise on each run.
  std::mt19937 random(7);
  std::string noise(18874368, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  auto in = input();
  in.clipboard_images = {{"noise", "image/png", base64(noise), std::nullopt}};
  const auto result = build(in);
  ASSERT_FALSE(result.ok());
  const fs::path archive = temp_.path() / (std::string("vellorand-bug-report-") + kId + ".zip");
  ASSERT_TRUE(fs::exists(archive));
  // The message is built from the real size of the archive on disk, as that depends on the
  // compression and cannot be written down here.
  EXPECT_EQ(result.error(), check_bundle_size(fs::file_size(archive)).error());
}

TEST_F(Bundle, TwoBundlesAtOnceShareNoName) {
  auto one_bundle = [this] {
    BundleSources s = sources();
    // Replaces the fixture's fixed id, with which both bundles would use the same staging folder
    // and archive name.
    s.new_report_id = ids::new_uuid_v4;
    return create_bug_report_bundle(input(), s);
  };
  // The explicit async policy starts a thread for each bundle; the default policy may put the work
  // off until get(), and the two would then run one after the other.
  auto first = std::async(std::launch::async, one_bundle);
  auto second = std::async(std::launch::async, one_bundle);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->report_id, b->report_id);
  EXPECT_NE(a->zip_path, b->zip_path);
  for (const auto& r : {a, b}) {
    EXPECT_TRUE(backend::is_bug_report_bundle_name(fs::path(r->zip_path).filename().string()));
    // Five entries are what a report without selections or images holds, so neither bundle lost a
    // file or took one from the other. The manifest check below then ties each staging folder to
    // its own id.
    EXPECT_EQ(read_zip(r->zip_path).size(), 5u);
    EXPECT_EQ(json::parse_strict(TempDir::read(temp_.path() / ("vellorand-bug-report-" + r->report_id) /
                                               "manifest.json"))["reportId"],
              r->report_id);
  }
}

}  // namespace
}  // namespace vellorand::bug_report
