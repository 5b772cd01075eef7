// The bug-report upload: argument checks before the mock test, the multipart body from the zip file,
// the reply's reshaping, and the failures before and after sending.
#include "backend/bug_report_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backend/command_fixture.h"
#include "base/ids.h"
#include "base/time_util.h"
#include "support/temp_dir.h"

namespace vellorand::backend {
namespace {

using namespace std::chrono_literals;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = json::Json;

class BugReportUpload : public CommandTest {
 protected:
  std::string zip(const std::string& name, const std::string& bytes) {
    return dir_.write(name, bytes).string();
  }
  // A file named as the program names its bundles, in the temporary folder the command is given.
  static std::string bundle_name() { return "vellorand-bug-report-" + ids::new_uuid_v4() + ".zip"; }
  std::string bundle(const std::string& bytes) { return zip(bundle_name(), bytes); }

  Result<std::string> upload(const std::string& path, const std::string& id, std::optional<std::string> title,
                             bool mock = false) {
    return as_text(backend_upload_bug_report(state(mock), path, id, title, dir_.path(), clock_));
  }

  testing::TempDir dir_;
  FakeClock clock_{false, time_util::parse_rfc3339("2026-03-04T05:06:07Z").value()};
};

TEST_F(BugReportUpload, BlankArgumentsAreRefusedBeforeTheMockTest) {
  poison(backend_);
  EXPECT_EQ(upload("  ", " \t", std::nullopt, true).error(), "report_id is required");
  EXPECT_EQ(upload("", "", std::nullopt).error(), "report_id is required");
  EXPECT_EQ(upload(" ", "r", std::nullopt, true).error(), "zip_path is required");
  // The mock answer does not read the file; the report id is kept as given.
  EXPECT_EQ(upload("/no/such/file.zip", "  r-9 ", std::nullopt, true).value(),
            R"({"reportId":"  r-9 ","status":"received","receivedAt":"2026-03-04T05:06:07+00:00"})");
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(BugReportUpload, TheFormCarriesTheWholeFileTheIdAndATrimmedTitle) {
  service_.route("POST", "/bug-reports", Reply::json({{"report_id", "r"}}));
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  const std::string path = zip("bundle \"v2\".zip", bytes);

  struct Case {
    std::optional<std::string> title;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {std::nullopt, {"bundle_zip", "report_id"}},
      {"   ", {"bundle_zip", "report_id"}},
      {" Écran figé ", {"bundle_zip", "report_id", "title"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.value_or("(none)"));
    ASSERT_TRUE(upload_bug_report(clone_backend_client(backend_).value(), path, " id 1 ", c.title).ok());
    const auto r = service_.last_request();
    EXPECT_THAT(r.header("content-type").value_or(""),
                ::testing::StartsWith("multipart/form-data; boundary="));
    EXPECT_FALSE(r.header("x-workflow-id"));
    EXPECT_EQ(r.header("x-api-key"), "k");
    std::vector<std::string> names;
    for (const auto& part : r.parts) names.push_back(part.name);
    EXPECT_EQ(names, c.names);
    ASSERT_GE(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].filename, "bundle \"v2\".zip");
    EXPECT_EQ(r.parts[0].content_type, "application/zip");
    EXPECT_TRUE(r.parts[0].body == bytes);
    EXPECT_EQ(r.parts[1].body, " id 1 ");
    EXPECT_FALSE(r.parts[1].content_type);
    EXPECT_FALSE(r.parts[1].filename);
    if (r.parts.size() == 3) {
      EXPECT_EQ(r.parts[2].body,
                "\xC3\x89"
                "cran fig\xC3\xA9");
      EXPECT_FALSE(r.parts[2].content_type);
    }
  }
}

TEST(BugReportFileName, LastComponentOrTheFallback) {
  EXPECT_EQ(bug_report_file_name("/tmp/reports/bug-1.zip"), "bug-1.zip");
  EXPECT_EQ(bug_report_file_name("bug.zip"), "bug.zip");
  EXPECT_EQ(bug_report_file_name("/tmp/reports/.."), "bug-report.zip");
  EXPECT_EQ(bug_report_file_name("/tmp/reports/."), "bug-report.zip");
  EXPECT_EQ(bug_report_file_name("/tmp/reports/"), "bug-report.zip");
  EXPECT_EQ(bug_report_file_name("/"), "bug-report.zip");
  EXPECT_EQ(bug_report_file_name("/tmp/bad\xFF.zip"), "bug-report.zip");
}

TEST(BugReportReply, ReshapesTheServicesReply) {
  struct Case {
    const char* reply;
    const char* result;  // JSON text, or the error
  };
  const Case cases[] = {
      {R"({"report_id":" r ","status":"stored","received_at":"t","x":1})",
       R"({"reportId":" r ","status":"stored","receivedAt":"t"})"},
      {R"({"report_id":"r"})", R"({"reportId":"r","status":"received","receivedAt":null})"},
      {R"({"report_id":"r","status":"  ","received_at":""})",
       R"({"reportId":"r","status":"received","receivedAt":""})"},
      {R"({"report_id":"r","status":7,"received_at":7})",
       R"({"reportId":"r","status":"received","receivedAt":null})"},
      {R"({"report_id":12})", "Backend response missing report_id"},
      {R"({"report_id":"   "})", "Backend response missing report_id"},
      {R"({"status":"received"})", "Backend response missing report_id"},
      {R"(["r"])", "Backend response missing report_id"},
      {R"("r")", "Backend response missing report_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto result = read_bug_report_reply(Json::parse(c.reply));
    EXPECT_EQ(result.ok() ? json::to_text(to_json(result.value())) : result.error(), c.result);
  }
}

TEST_F(BugReportUpload, FailuresBeforeAndAfterSending) {
  const std::string path = bundle("PK");
  {
    SCOPED_TRACE("unreadable file: nothing sent");
    LogCapture log;
    const auto missing = upload((dir_.path() / bundle_name()).string(), "r", std::nullopt);
    EXPECT_EQ(
        missing.error(),
        R"({"message":"No such file or directory","request_id":null,"status":null,"type":"request_error"})");
    EXPECT_THAT(log.messages("app_lib::backend"),
                ElementsAre("[ERROR] Backend request error: No such file or directory"));
    const auto folder = dir_.path() / "vellorand-bug-report-2b7e1516-28ae-4d2a-abf7-158809cf4f3c";
    EXPECT_EQ(error_type(upload_bug_report(clone_backend_client(backend_).value(), folder.string() + "/..",
                                           "r", std::nullopt)
                             .failure()
                             .text()),
              "request_error");
    EXPECT_EQ(service_.request_count(), 0u);
  }
  {
    SCOPED_TRACE("404: the error line, then backend_response");
    service_.route("POST", "/bug-reports", Reply::text("no route here", 404));
    LogCapture log;
    const auto result = upload(path, "r", std::nullopt);
    EXPECT_EQ(result.error(),
              R"({"message":"no route here","request_id":null,"status":404,"type":"backend_response"})");
    EXPECT_EQ(log.messages("app_lib::backend").at(0),
              "[ERROR] Backend upload_bug_report failed status=404 Not Found body_len=13");
  }
  {
    SCOPED_TRACE("2xx: empty body, and a reply without a report id");
    service_.route("POST", "/bug-reports", Reply::empty(201));
    EXPECT_EQ(error_type(upload(path, "r", std::nullopt).error()), "request_error");
    service_.route("POST", "/bug-reports", Reply::json({{"report_id", 5}}));
    EXPECT_EQ(upload(path, "r", std::nullopt).error(), "Backend response missing report_id");
  }
}

TEST_F(BugReportUpload, UsesItsOwnTimeOutAndReportsItAsARequestError) {
  EXPECT_EQ(kBugReportUploadTimeout, 120s);
  service_.route("POST", "/bug-reports", Reply::json({{"report_id", "r"}}).after(10min));
  const auto client = clone_backend_client(backend_).value();
  const auto result = upload_bug_report(client, bundle("PK"), "r", std::nullopt, 80ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().error.type, "request_error");
}

TEST_F(BugReportUpload, TheDebugLineTellsWhetherTheFileExists) {
  LogCapture log;
  (void)upload(bundle("PK"), " r ", std::nullopt, true);
  (void)upload("/no/such.zip", "r", std::nullopt, true);
  EXPECT_THAT(log.messages("app_lib::commands"),
              ElementsAre("[DEBUG] backend_upload_bug_report requested report_id= r  zip_exists=true",
                          "[DEBUG] backend_upload_bug_report requested report_id=r zip_exists=false"));
}

TEST_F(BugReportUpload, SendsOnlyTheProgramsOwnBundles) {
  service_.route("POST", "/bug-reports", Reply::json({{"report_id", "r"}}));
  namespace fs = std::filesystem;
  const std::string own = bundle("PK own");
  testing::TempDir elsewhere;
  const std::string outside = elsewhere.write(bundle_name(), "PK").string();
  const fs::path link = dir_.path() / bundle_name();
  fs::create_symlink(own, link);
  const fs::path folder = dir_.path() / bundle_name();
  fs::create_directory(folder);
  const fs::path fifo = dir_.path() / bundle_name();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A second name, under a bundle's, for a file that is no bundle.
  const fs::path hard_link = dir_.path() / bundle_name();
  fs::create_hard_link(elsewhere.write("secret.txt", "password=hunter2"), hard_link);
  const std::string id = "2b7e1516-28ae-4d2a-abf7-158809cf4f3c";

  const std::string refused[] = {
      outside,                                                                     // another folder
      zip("vellorand-bug-report-" + id + ".tar", "PK"),                            // another extension
      zip("vellorand-bug-report-2B7E1516-28AE-4D2A-ABF7-158809CF4F3C.zip", "PK"),  // not lower case
      zip("vellorand-bug-report-2b7e1516-28ae-1d2a-abf7-158809cf4f3c.zip", "PK"),  // version 1
      zip("notes.zip", "PK"),
      zip("sub/vellorand-bug-report-" + id + ".zip", "PK"),  // below the folder
      (dir_.path() / "sub" / ".." / ".." / elsewhere.path().filename() / fs::path(outside).filename())
          .string(),
      link.string(),    // a link to a real bundle
      folder.string(),  // a folder under a bundle's name
      fifo.string(),
      hard_link.string(),
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(upload(path, "r", std::nullopt).error(), kNotABundle);
  }
  EXPECT_EQ(service_.request_count(), 0u);

  // The folder may be named through a link or with dots: it is compared canonically.
  const fs::path via_dots = dir_.path() / "sub" / ".." / fs::path(own).filename();
  EXPECT_TRUE(upload(via_dots.string(), "r", std::nullopt).ok());
  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(service_.last_request().parts.at(0).body, "PK own");
  EXPECT_EQ(service_.last_request().parts.at(0).filename, fs::path(own).filename().string());
}

TEST(BugReportBundleName, OnlyTheProgramsPattern) {
  EXPECT_TRUE(is_bug_report_bundle_name("vellorand-bug-report-2b7e1516-28ae-4d2a-abf7-158809cf4f3c.zip"));
  EXPECT_TRUE(is_bug_report_bundle_name("vellorand-bug-report-" + ids::new_uuid_v4() + ".zip"));
  for (const char* name : {"vellorand-bug-report-2b7e1516-28ae-4d2a-cbf7-158809cf4f3c.zip",  // variant
                           "vellorand-bug-report-2b7e1516-28ae-4d2a-abf7-158809cf4f3.zip",   // short
                           "vellorand-bug-report-2b7e1516x28ae-4d2a-abf7-158809cf4f3c.zip",
                           "vellorand-bug-report-2b7e1516-28ae-4d2a-abf7-158809cf4f3c.zip.zip",
                           "xvellorand-bug-report-2b7e1516-28ae-4d2a-abf7-158809cf4f3c.zip", ""}) {
    EXPECT_FALSE(is_bug_report_bundle_name(name)) << name;
  }
}

}  // namespace
}  // namespace vellorand::backend
