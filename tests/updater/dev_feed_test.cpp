// The dev service's release files read by the updater, as a development run reads them through
// VELLORAND_DEV_UPDATER_ENDPOINT.
#include <gtest/gtest.h>

#include "fake_service/dev_service.h"
#include "settings/backend_config.h"
#include "shell/app_config.h"
#include "support/scoped_env.h"
#include "update_fixture.h"
#include "updater/channel_commands.h"
#include "updater/updater_service.h"

namespace vellorand::updater {
namespace {

using fixture::UpdateTest;

TEST_F(UpdateTest, DevServiceFeedsAndPackageThroughTheOverride) {
  fake_service::install_dev_routes(service);
  environment = make_environment("https://releases.vellorand.example/vellorand/updates/stable.json");
  environment.endpoint_override = service.base_url() + "/vellorand/updates/stable.json";

  auto beta = check("beta");
  ASSERT_TRUE(beta.ok()) << beta.error();
  EXPECT_EQ(beta.value()["version"], "0.3.0-beta.1");
  EXPECT_EQ(beta.value()["date"], "2026-12-10 16:05:12.5 +01:00:00");

  auto stable = check("stable");
  ASSERT_TRUE(stable.ok()) << stable.error();
  EXPECT_EQ(stable.value()["version"], "0.2.68");
  EXPECT_EQ(service.last_request().path, "/vellorand/updates/stable.json");

  // Its package downloads; it is signed with the service's own key, which this build does not trust.
  auto installed = install();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(),
            "Failed to install update: the signature was made with another key (key ids differ)");
  EXPECT_EQ(recorded_events().back(), R"({"event":"Finished"})");
  EXPECT_EQ(pending_version(), "0.2.68");
}

// The default run is a release build in development mode: the override and loopback http hold there too,
// and nowhere outside development (a development build aside).
TEST(UpdaterEnvironment, TheDevEndpointIsReadInDevelopmentModeOnly) {
  vellorand::testing::ScopedEnv endpoint(kDevEndpointVariable,
                                         " http://127.0.0.1:4567/vellorand/updates/stable.json ");
  for (const bool development_mode : {true, false}) {
    SCOPED_TRACE(development_mode ? "development mode" : "normal start");
    const UpdaterEnvironment environment =
        environment_for_this_build(shell::UpdaterSettings{}, "0.2.67", nullptr, development_mode);
    const bool development = development_mode || shell::kDevBuild;
    EXPECT_EQ(environment.endpoint_override.has_value(), development);
    if (development) {
      EXPECT_EQ(*environment.endpoint_override, "http://127.0.0.1:4567/vellorand/updates/stable.json");
    }
    EXPECT_EQ(environment.allow_loopback_http, development);
  }
}

// A development run given its own release host takes its feeds there too; a named feed still wins.
TEST(UpdaterEnvironment, ADevelopmentRunsReleaseHostHoldsItsFeeds) {
  vellorand::testing::ScopedEnv env(settings::kDevReleaseHostVariable, "http://127.0.0.1:4567/");
  env.set(kDevEndpointVariable, std::nullopt);
  const UpdaterEnvironment development =
      environment_for_this_build(shell::UpdaterSettings{}, "0.2.67", nullptr, true);
  EXPECT_EQ(development.endpoint_override, "http://127.0.0.1:4567/vellorand/updates/stable.json");
  EXPECT_EQ(feed_base(development), "http://127.0.0.1:4567/vellorand/updates");
  if (!shell::kDevBuild) {
    const UpdaterEnvironment normal =
        environment_for_this_build(shell::UpdaterSettings{}, "0.2.67", nullptr, false);
    EXPECT_EQ(normal.endpoint_override, std::nullopt);
  }

  env.set(kDevEndpointVariable, "http://127.0.0.1:9999/feeds/stable.json");
  EXPECT_EQ(environment_for_this_build(shell::UpdaterSettings{}, "0.2.67", nullptr, true).endpoint_override,
            "http://127.0.0.1:9999/feeds/stable.json");
}

}  // namespace
}  // namespace vellorand::updater
