// The bug-report commands on the started program: a bundle made in the temporary folder from the
// program's own state and service, uploaded to the dev service, and the upload refusing anything else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/bug_report_upload.h"
#include "backend/command_fixture.h"
#include "base/ids.h"
#include "fake_service/dev_service.h"
#include "state/app_state.h"
#include "support/app_commands.h"
#include "support/zip_reader.h"

namespace vellorand::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::testing::HasSubstr;

class BugReportCommands : public AppCommands {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", temp_.path().string());  // where bundles are made
    AppCommands::SetUp();
    fake_service::install_dev_routes(service_);
  }

  static Json input(Json images = Json::array()) {
    return Json{{"input",
                 {{"title", " Rien ne colle "},
                  {"description", "Le texte n'arrive pas."},
                  {"locale", "fr"},
                  {"selectedTranscriptions", Json::array()},
                  {"clipboardImages", std::move(images)}}}};
  }
  Json manifest_of(const Answer& bundle) {
    const std::string id = bundle.value["reportId"];
    return json::parse_strict(TempDir::read(temp_.path() / ("vellorand-bug-report-" + id) / "manifest.json"));
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  state::AppState& app() { return *shell().state<state::AppState>("test").value(); }

  TempDir temp_;
};

TEST_F(BugReportCommands, ABundleOfThisProgramGoesToTheService) {
  const Answer bundle = call("create_bug_report_bundle", input(Json::array({{{"filename", "capture"},
                                                                             {"mimeType", "image/png"},
                                                                             {"bytesBase64", "iVBORw0KGgo="},
                                                                             {"sizeBytes", nullptr}}})));
  ASSERT_TRUE(bundle.ok) << bundle.value.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : bundle.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"reportId", "zipPath", "zipSizeBytes", "subject", "bodyText",
                                            "warnings"}));
  const fs::path zip = bundle.value["zipPath"].get<std::string>();
  EXPECT_EQ(zip.parent_path(), temp_.path());
  EXPECT_EQ(bundle.value["zipSizeBytes"], fs::file_size(zip));
  EXPECT_THAT(bundle.value["subject"].get<std::string>(),
              ::testing::MatchesRegex(
                  R"(\[Vellorand Desktop\]\[Bug\] Rien ne colle \| app .+ \| backend 0\.1\.0-dev)"));
  EXPECT_EQ(requests_to("/version"), 1u);

  const Json manifest = manifest_of(bundle);
  EXPECT_EQ(manifest["backend"]["version"],
            Json::parse(R"({"service":"vellorand-dev-service","version":"0.1.0-dev"})"));
  EXPECT_EQ(manifest["backend"]["baseUrl"], service_.base_url());
  EXPECT_EQ(manifest["runtimeStoragePaths"]["store_path"], paths().store_path);
  EXPECT_EQ(manifest["diagnostics"]["runtime"],
            Json::parse(R"({"recordingState":"idle","speechmikeConnected":true})"));
  EXPECT_EQ(manifest["attachments"]["screenshots"][0]["path"], "screenshots/capture.png");

  const Answer uploaded =
      call("backend_upload_bug_report",
           {{"zipPath", zip.string()}, {"reportId", bundle.value["reportId"]}, {"title", " T "}});
  ASSERT_TRUE(uploaded.ok) << uploaded.value.dump();
  EXPECT_EQ(uploaded.value["reportId"], bundle.value["reportId"]);
  EXPECT_EQ(uploaded.value["status"], "received");
  const auto sent = service_.last_request();
  EXPECT_EQ(sent.path, "/bug-reports");
  EXPECT_TRUE(sent.parts.at(0).body == TempDir::read(zip));
  EXPECT_EQ(sent.parts.at(0).filename, zip.filename().string());
  EXPECT_EQ(sent.parts.at(2).body, "T");

  // Anything but one of its bundles stays on the machine.
  const auto before = service_.request_count();
  TempDir elsewhere;
  const auto copy = elsewhere / zip.filename();
  fs::copy_file(zip, copy);
  const auto link = temp_.path() / ("vellorand-bug-report-" + ids::new_uuid_v4() + ".zip");
  fs::create_symlink(zip, link);
  for (const fs::path& path : {copy, link, fs::path(paths().store_path)}) {
    const Answer refused = call("backend_upload_bug_report",
                                {{"zipPath", path.string()}, {"reportId", "r"}, {"title", nullptr}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, backend::kNotABundle) << path;
  }
  EXPECT_EQ(service_.request_count(), before);
}

TEST_F(BugReportCommands, TheVersionDocumentWhenTheServiceFailsOrTheClientIsUnavailable) {
  service_.route("GET", "/version", fake_service::Reply::text("maintenance", 503));
  const Answer failed = call("create_bug_report_bundle", input());
  ASSERT_TRUE(failed.ok) << failed.value.dump();
  EXPECT_THAT(failed.value["subject"].get<std::string>(), ::testing::EndsWith("| backend unknown"));
  const Json error = manifest_of(failed)["backend"]["version"];
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(
      json::parse_strict(error["error"].get<std::string>()),
      Json::parse(R"({"message":"maintenance","request_id":null,"status":503,"type":"backend_response"})"));

  backend::poison(app().backend);
  const auto before = service_.request_count();
  const Answer poisoned = call("create_bug_report_bundle", input());
  ASSERT_TRUE(poisoned.ok) << poisoned.value.dump();
  EXPECT_THAT(poisoned.value["subject"].get<std::string>(),
              ::testing::EndsWith("| backend mock-backend-v0.0.0"));
  EXPECT_EQ(json::to_text(manifest_of(poisoned)["backend"]["version"]),
            R"({"mock":true,"version":"mock-backend-v0.0.0"})");
  EXPECT_EQ(service_.request_count(), before);
}

TEST_F(BugReportCommands, ArgumentsAreReadStrictlyBeforeTheBodyRuns) {
  Json missing = input();
  missing["input"].erase("locale");
  const Answer refused = call("create_bug_report_bundle", missing);
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.value.get<std::string>(),
              HasSubstr("CreateBugReportBundleInput: missing field `locale`"));
  for (const auto& entry : fs::directory_iterator(temp_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("vellorand-bug-report-")) << entry.path();
}

}  // namespace
}  // namespace vellorand::testing
