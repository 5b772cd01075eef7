/*
 * Checks that build constants become identity fields, trimmed, with absent or blank text turned
 * into null, and that the packaged flag and the key storage mode come from the platform objects
 * passed in.
 */
#include "settings/runtime_identity.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace vellorand::settings {
namespace {

TEST(RuntimeIdentity, BuildConstantsTrimmedOrNull) {
  const BuildConstants none{};
  const RuntimeIdentity bare = runtime_identity("0.2.67", none);
  // Comparing text instead of parsed JSON also fixes the order of the members and demands an
  // explicit null for each constant that is absent.
  EXPECT_EQ(
      json::to_text(to_json(bare)),
      R"({"app_version":"0.2.67","platform":"windows","release_tag":null,"git_ref":null,"git_sha":null,)"
      R"("build_run_id":null,"build_run_attempt":null,"build_artifact_name":null})");

  const BuildConstants full{
      " desktop-win-v0.2.67 ",         "desktop-win-v0.2.67-beta.1", "   ", "46751060951", "1",
      "vellorand-desktop-build-0.2.67"};
  const RuntimeIdentity id = runtime_identity("0.2.67", full);
  EXPECT_EQ(id.release_tag, "desktop-win-v0.2.67");
  EXPECT_EQ(id.git_ref, "desktop-win-v0.2.67-beta.1");
  EXPECT_EQ(id.git_sha, std::nullopt) << "blank is null, not empty text";
  EXPECT_EQ(id.build_run_id, "46751060951");
  EXPECT_EQ(id.build_artifact_name, "vellorand-desktop-build-0.2.67");
  EXPECT_EQ(build_constant_text(std::nullopt), std::nullopt);
}

TEST(PlatformFacts, PackagedIdentityAndStorageMode) {
  testing::FakePackage package;
  EXPECT_FALSE(is_packaged_app_process(package));
  package.packaged = true;
  EXPECT_TRUE(is_packaged_app_process(package));
  EXPECT_EQ(api_key_storage_mode(*platform::make_memory_credential_store()), "memory");
}

}  // namespace
}  // namespace vellorand::settings
