// After a real dictation (history row, recording, log file, telemetry, settings store), a bug-report
// bundle carries none of the service credential: not the vault's, not the client's, not one written into
// the store by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "backend/command_frame.h"
#include "base/ids.h"
#include "bug_report/bundle_command.h"
#include "dictation/workflow_fixture.h"
#include "history/history_list.h"
#include "platform/sim/desktop.h"
#include "settings/credential.h"
#include "shell/log_sinks.h"
#include "support/log_capture.h"
#include "support/zip_reader.h"

namespace vellorand::workflow_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BugReportSecret : public WorkflowFixture {};

TEST_F(BugReportSecret, NoEntryOfTheBundleHoldsTheCredential) {
  const std::string secret = "vello_" + ids::new_uuid_v4();
  const fs::path logs = dir / "logs";
  env.set("VELLORAND_TELEMETRY", "1");
  env.set("VELLORAND_TELEMETRY_PATH", (logs / "vellorand-telemetry.jsonl").string());
  env.set("TMPDIR", (dir / "tmp").string());
  fs::create_directories(dir / "tmp");

  // Every record at debug level goes to a log file in the folder the bundle reads.
  vellorand::testing::LogCapture restore_outputs_afterwards;
  shell::SinkOptions sinks;
  sinks.level = spdlog::level::debug;
  sinks.log_dir = logs;
  sinks.to_stdout = false;
  ASSERT_TRUE(shell::configure_sinks(sinks).ok());

  ASSERT_TRUE(backend::replace_backend_client(app->backend,
                                              backend::BackendClient::create(service.base_url(), secret))
                  .ok());
  store->set("api_key", secret);  // a hand-edited store
  ASSERT_TRUE(store->save().ok());

  ASSERT_TRUE(start_voice(1).ok());
  record_for(1500ms);
  ASSERT_TRUE(finish_voice().ok());
  const auto sent = service.requests();
  ASSERT_TRUE(std::any_of(sent.begin(), sent.end(),
                          [&](const auto& r) { return r.header("authorization") == "Bearer " + secret; }));
  auto rows = history::list_history_records({});
  ASSERT_TRUE(rows.ok() && rows->size() == 1);

  bug_report::BundleCommandDeps deps;
  deps.platform = platform::make_host_platform(desktop);
  deps.platform.credentials = platform::make_memory_credential_store();
  deps.paths.store_path = (dir / "vellorand-store.json").string();
  deps.paths.log_dir = logs.string();
  deps.paths.api_key_target = "VellorandDesktopApiKeyTest";
  ASSERT_TRUE(settings::write_api_key(*deps.platform.credentials, deps.paths.api_key_target, secret).ok());
  bug_report::CreateBugReportBundleInput input{
      "Secret?", "Does the key travel?", "en", {{rows->front().id, true}}, {}};
  const auto bundle = bug_report::create_bug_report_bundle_command(*app, deps, input);
  ASSERT_TRUE(bundle.ok()) << bundle.error();

  const auto entries = vellorand::testing::read_zip(bundle.value()["zipPath"].get<std::string>());
  std::set<std::string> kinds;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.bytes.find(secret), std::string::npos);
    EXPECT_FALSE(entry.bytes.empty());
    kinds.insert(entry.name.substr(0, entry.name.find('/')));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"audio", "logs", "manifest.json", "report.md", "settings",
                                          "telemetry", "transcriptions", "user_description.txt"}));
  const fs::path staging = fs::path(bundle.value()["zipPath"].get<std::string>()).replace_extension();
  const auto manifest = json::parse_strict(vellorand::testing::TempDir::read(staging / "manifest.json"));
  EXPECT_EQ(manifest["backend"]["apiKeyPresent"], true);
  EXPECT_EQ(manifest["selectedTranscriptions"][0]["audioIncluded"], true);
}

}  // namespace
}  // namespace vellorand::workflow_testing
