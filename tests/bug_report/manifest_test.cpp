// The manifest: the golden document from a fixture input (sorted keys at every level, nulls kept, the
// pretty form), the machine's variables with their fallbacks, and an empty report.
#include "bug_report/manifest.h"

#include <gtest/gtest.h>

#include "bug_report/bug_report_fixture.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace vellorand::bug_report {
namespace {

using json::Json;
using testing::environment_of;
using testing::fixture_manifest_input;

const std::filesystem::path kGolden =
    std::filesystem::path(vellorand::testing::source_dir()) / "bug_report" / "golden" / "manifest.json";

TEST(BugReportManifest, MatchesTheGoldenFile) {
  vellorand::testing::TempDir dir;
  const auto manifest =
      build_bug_report_manifest(fixture_manifest_input(), environment_of({{"COMPUTERNAME", "PC-MARIE"},
                                                                          {"HOSTNAME", "ignored"},
                                                                          {"USERNAME", "marie"},
                                                                          {"OS", "Windows_NT"}}));
  const auto file = dir / "manifest.json";
  ASSERT_TRUE(write_pretty_json_file(file, manifest).ok());
  const std::string written = vellorand::testing::TempDir::read(file);
  EXPECT_EQ(written, vellorand::testing::TempDir::read(kGolden)) << written;
  // Written again over an existing file: replaced, not appended.
  ASSERT_TRUE(write_pretty_json_file(file, Json::object()).ok());
  EXPECT_EQ(vellorand::testing::TempDir::read(file), "{}");
}

TEST(BugReportManifest, MachineVariablesAndTheirFallbacks) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    Json hostname, username, os;
  };
  const Case cases[] = {
      {"first choices",
       {{"COMPUTERNAME", "PC"}, {"USERNAME", "u"}, {"OS", "Windows_NT"}},
       "PC",
       "u",
       "Windows_NT"},
      {"fallbacks", {{"HOSTNAME", "box"}, {"USER", "marie"}}, "box", "marie", nullptr},
      {"nothing set", {}, nullptr, nullptr, nullptr},
      {"set but empty counts",
       {{"COMPUTERNAME", ""}, {"HOSTNAME", "box"}, {"USERNAME", ""}},
       "",
       "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json system =
        build_bug_report_manifest(fixture_manifest_input(), environment_of(c.variables))["system"];
    EXPECT_EQ(system["hostname"], c.hostname);
    EXPECT_EQ(system["username"], c.username);
    EXPECT_EQ(system["osDisplay"], c.os);
    EXPECT_EQ(system["platform"], "windows");
    EXPECT_EQ(system["arch"], "x86_64");
  }
  EXPECT_EQ(
      build_bug_report_manifest(fixture_manifest_input(), environment_of({}, true))["app"]["isPackaged"],
      true);
}

TEST(BugReportManifest, AnEmptyReportKeepsEveryKey) {
  ManifestInput in;
  in.report_id = "r";
  in.created_at_utc = "2026-12-15T01:02:03+00:00";
  in.backend.version = Json{{"version", "mock-backend-v0.0.0"}, {"mock", true}};
  const Json manifest = build_bug_report_manifest(in, environment_of({}));
  EXPECT_EQ(manifest["selectedTranscriptions"], Json::array());
  EXPECT_EQ(json::to_text(manifest["attachments"]),
            R"({"audio":[],"logs":[],"screenshots":[],"settings":[],"telemetry":[]})");
  EXPECT_EQ(json::to_text(manifest["backend"]["version"]),
            R"({"mock":true,"version":"mock-backend-v0.0.0"})");
  const Json& diagnostics = manifest["diagnostics"];
  EXPECT_EQ(json::to_text(diagnostics["audioInput"]),
            R"({"availableDevices":[],"hasAnyInputDevice":false,"selectedDevice":null})");
  EXPECT_EQ(json::to_text(diagnostics["triggerMappings"]),
            R"({"doubleTapProfileMap":{},"dualProfileId":null,"keyboardHotkeys":{},)"
            R"("speechmikeProfileMap":{},"textActionProfileId":null,"voiceProfileId":null})");
  EXPECT_EQ(json::to_text(manifest["runtimeStoragePaths"]["log_dir"]), "null");
  EXPECT_EQ(manifest.size(), 13u);  // every top-level key of the schema, none left out
}

TEST(BugReportManifest, TextThatCannotBeSerialisedIsTheWritersError) {
  vellorand::testing::TempDir dir;
  const auto written = write_pretty_json_file(dir / "bad.json", Json{{"title", "\xFF"}});
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("UTF-8"), std::string::npos) << written.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.json"));
}

}  // namespace
}  // namespace vellorand::bug_report
