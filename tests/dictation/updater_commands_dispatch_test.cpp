// The update commands through the dispatcher as start-up fills it, with the updater set as the shell's
// updater hook and the dev service as release host: the page's answers, the download events to every
// window, and the refusals of a development run and of direct plug-in calls.
#include <gtest/gtest.h>

#include "dictation/workflow_fixture.h"
#include "support/call.h"
#include "support/command_registry.h"
#include "updater/updater_service.h"

namespace vellorand::workflow_testing {
namespace {

class UpdaterCommands : public WorkflowFixture {
 protected:
  // A registry whose process runs in development mode or not.
  std::unique_ptr<vellorand::testing::CommandRegistry> registry(bool dev) {
    auto r = std::make_unique<vellorand::testing::CommandRegistry>([dev](commands::CommandEnvironment& e) {
      e.identity = [dev] {
        runtime_paths::DevIdentity identity;
        identity.dev = dev;
        return identity;
      };
    });
    EXPECT_TRUE(r->shell().manage<state::AppState>(app));
    return r;
  }
  void set_updater(shell::Shell& shell) {
    const std::string endpoint = service.base_url() + "/vellorand/updates/stable.json";
    shell.register_updater({.pubkey = "", .endpoints = {endpoint}, .windows_install_mode = "passive"});
    updater::UpdaterEnvironment environment{
        .settings = *shell.updater_settings(),
        .config_json = json::Json{{"plugins", {{"updater", {{"endpoints", {endpoint}}}}}}}.dump(),
        .builtin_base = "https://releases.vellorand.example/vellorand/updates",
        .current_version = "0.2.67",
        .endpoint_override = std::nullopt,
        .allow_loopback_http = true,
        .http = std::make_shared<const backend::HttpClient>(),
        .installer = nullptr};
    shell.set_updater_backend(std::make_shared<updater::UpdaterService>(std::move(environment)));
  }
};

TEST_F(UpdaterCommands, CheckAnswersTheMetadataAndInstallReportsTheDownload) {
  auto r = registry(false);
  auto call = [&](const std::string& command, json::Json args = json::Json::object()) {
    return vellorand::testing::call(r->shell(), command, std::move(args));
  };
  const auto missing = call("updater_check_channel");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "the updater is not available in this build");

  set_updater(r->shell());
  const auto checked = call("updater_check_channel", {{"channel", "stable"}, {"allowDowngrades", false}});
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["version"], "0.2.68");
  EXPECT_EQ(checked.value["currentVersion"], "0.2.67");

  // This build has no key: the downloaded package cannot be trusted, and the update stays pending.
  const auto installed = call("updater_install_channel");
  ASSERT_FALSE(installed.ok);
  EXPECT_EQ(installed.value,
            "Failed to install update: no public key is configured to verify the update's signature");
  const auto download = events->payloads("updater_download_event");
  ASSERT_GE(download.size(), 3u);
  EXPECT_EQ(download.front()["event"], "Started");
  EXPECT_EQ(download[1]["event"], "Progress");
  EXPECT_EQ(download.back(), (json::Json{{"event", "Finished"}}));
  EXPECT_TRUE(exit->codes.empty());
  auto slot = app->pending_update.lock();
  ASSERT_TRUE(slot.ok() && **slot);
  EXPECT_EQ((**slot)->version, "0.2.68");
}

TEST_F(UpdaterCommands, DevelopmentRunAndDirectPluginCallsAreRefused) {
  auto r = registry(true);
  set_updater(r->shell());
  auto call = [&](const std::string& command, json::Json args = json::Json::object()) {
    return vellorand::testing::call(r->shell(), command, std::move(args));
  };
  ASSERT_TRUE(call("updater_check_channel", {{"channel", "beta"}}).ok);
  const auto installed = call("updater_install_channel");
  ASSERT_FALSE(installed.ok);
  EXPECT_EQ(installed.value, "Updates cannot be installed from a development build.");
  EXPECT_TRUE(events->payloads("updater_download_event").empty());

  const auto direct = call("plugin:updater|check");
  ASSERT_FALSE(direct.ok);
  EXPECT_NE(direct.value.get<std::string>().find("updater_check_channel"), std::string::npos) << direct.value;
}

}  // namespace
}  // namespace vellorand::workflow_testing
