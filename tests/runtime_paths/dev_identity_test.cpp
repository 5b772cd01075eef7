/*
 * Checks the path from command line to development identity: arguments are converted and trimmed,
 * scanned for options, combined with two switch values into a DevIdentity, and turned into a
 * profile identifier. The deciding steps take their input as parameters, so their tests are plain
 * tables of cases. The last test differs: it writes state held outside the test that keeps its
 * first value, so it depends on nothing having stored one earlier.
 */
#include "runtime_paths/dev_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellorand::runtime_paths {
namespace {

using Args = std::vector<std::string>;
constexpr const char* kId = "com.vellorand.desktop";

TEST(ProfileIdentifier, FollowsTheDevelopmentMode) {
  // Outside development mode the identifier comes back unchanged; in it, ".dev" is added, and a
  // root adds a hash as well.
  EXPECT_EQ(profile_identifier(DevIdentity{}, kId), kId);
  EXPECT_EQ(profile_identifier(DevIdentity{std::nullopt, true, false, DevIdentitySource::EnvVar}, kId),
            "com.vellorand.desktop.dev");
  // Folded FNV-1a of "c:/profiles/test": 0xdc5d85cc0187626c → dddae7a0.
  for (const char* root :
       {" C:\\Profiles\\Test\\ ", "C:\\Profiles\\Test", "c:/profiles/test/", " C:\\PROFILES\\TEST\\\\ "}) {
    // The four spellings must reach the same text before hashing: trimmed, lower case, forward
    // slashes, no trailing separators. The fold XORs the two halves of the hash, dc5d85cc ^
    // 0187626c = dddae7a0.
    const DevIdentity dev{std::string(root), true, false, DevIdentitySource::ProfileRoot};
    EXPECT_EQ(profile_identifier(dev, kId), "com.vellorand.desktop.dev-dddae7a0") << root;
  }
  const DevIdentity other{std::string("/home/ann/profiles/b"), true, false, DevIdentitySource::ProfileRoot};
  EXPECT_NE(profile_identifier(other, kId), "com.vellorand.desktop.dev-dddae7a0");
  // Thirteen extra characters: ".dev-" is 5 and the folded hash is 8 hex digits.
  EXPECT_EQ(profile_identifier(other, kId).size(), std::string(kId).size() + 13);
}

TEST(OptionScan, BothFormsLastWinsAndUnusableValuesAreIgnored) {
  const std::string_view option[] = {"--vellorand-profile-root"};
  struct Case {
    Args args;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {{"app", "--vellorand-profile-root=/a"}, "/a"},
      {{"app", "--vellorand-profile-root", "/b"}, "/b"},
      {{"app", "--vellorand-profile-root=/a", "--vellorand-profile-root", "/b"}, "/b"},
      {{"app", "--vellorand-profile-root", "/b", "--vellorand-profile-root=/a"}, "/a"},
      {{"app", "--vellorand-profile-root=  /padded  "}, "/padded"},
      {{"app", "--vellorand-profile-root=   "}, std::nullopt},
      {{"app", "--vellorand-profile-root="}, std::nullopt},
      {{"app", "--vellorand-profile-root"}, std::nullopt},
      // An empty next argument is not consumed: the scan reads it as an argument of its own.
      {{"app", "--vellorand-profile-root", "", "--vellorand-profile-root=/c"}, "/c"},
      {{"app", "--Vellorand-profile-root=/x"}, std::nullopt},
      {{"--vellorand-profile-root=/program-path-is-never-an-option"}, std::nullopt},
      // A value that looks like an option is still the value.
      {{"app", "--vellorand-profile-root", "--autostart"}, "--autostart"},
  };
  for (const auto& c : cases) {
    // The result is indexed like the option list, so [0] is the one option scanned for here. An
    // option without a usable value leaves nullopt rather than an empty string.
    EXPECT_EQ(scan_options(c.args, option)[0], c.root) << ::testing::PrintToString(c.args);
  }
}

// A readable switch decides first: off cancels even a given root, on keeps it. Without one, the
// presence of a root turns development mode on, and the source records which of the two decided.
TEST(DevIdentityDecision, SwitchesAndProfileRoot) {
  struct Case {
    const char* name;
    Args args;
    std::optional<std::string> dev;
    std::optional<std::string> shortcuts;
    DevIdentity expected;
  };
  const std::string root = "/profiles/p1";
  const Args with_root = {"app", "--vellorand-profile-root", root};
  const Case cases[] = {
      {"nothing", {"app"}, std::nullopt, std::nullopt, DevIdentity{}},
      {"switch on, padded and capitalised",
       {"app"},
       " Yes ",
       std::nullopt,
       DevIdentity{std::nullopt, true, false, DevIdentitySource::EnvVar}},
      {"switch on keeps the root", with_root, "1", std::nullopt,
       DevIdentity{root, true, false, DevIdentitySource::EnvVar}},
      {"switch off wins over a root", with_root, "OFF", std::nullopt, DevIdentity{}},
      {"unknown word counts as unset", with_root, "maybe", std::nullopt,
       DevIdentity{root, true, false, DevIdentitySource::ProfileRoot}},
      {"root alone", with_root, std::nullopt, std::nullopt,
       DevIdentity{root, true, false, DevIdentitySource::ProfileRoot}},
      {"shortcuts flag",
       {"app", "--vellorand-dev-shortcuts"},
       "true",
       std::nullopt,
       DevIdentity{std::nullopt, true, true, DevIdentitySource::EnvVar}},
      {"shortcuts switch",
       {"app"},
       "on",
       "yes",
       DevIdentity{std::nullopt, true, true, DevIdentitySource::EnvVar}},
      {"shortcuts switch off",
       {"app"},
       "on",
       "no",
       DevIdentity{std::nullopt, true, false, DevIdentitySource::EnvVar}},
      {"shortcuts switch unreadable",
       {"app"},
       "on",
       "sure",
       DevIdentity{std::nullopt, true, false, DevIdentitySource::EnvVar}},
      {"outside development mode shortcuts stay on", {"app"}, "0", "no", DevIdentity{}},
  };
  for (const auto& c : cases) {
    const DevIdentity got = decide_dev_identity(c.args, c.dev, c.shortcuts);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_EQ(to_string(DevIdentitySource::EnvVar), "EnvVar");
  EXPECT_EQ(to_string(DevIdentitySource::ProfileRoot), "ProfileRoot");
}

TEST(ProcessArgs, ConvertedAndTrimmed) {
  EXPECT_EQ(argument_text("  --autostart \t"), "--autostart");
  // The byte 0xff cannot occur in UTF-8, so it becomes U+FFFD, encoded as ef bf bd, instead of
  // failing the conversion.
  EXPECT_EQ(argument_text("bad\xff"), "bad\xef\xbf\xbd");
  const auto native = native_process_args();
  ASSERT_FALSE(native.empty());
  // The first argument is the program path, so this expects the test executable's path to contain
  // test_runtime_paths.
  EXPECT_NE(native[0].find("test_runtime_paths"), std::string::npos) << native[0];
}

TEST(DevIdentityCell, FirstValueWins) {
  const DevIdentity first{std::string("/r"), true, false, DevIdentitySource::ProfileRoot};
  EXPECT_TRUE(set_dev_identity(first));
  // The return value tells whether the value was stored. A refused second set leaves the first in
  // place.
  EXPECT_FALSE(set_dev_identity(DevIdentity{}));
  EXPECT_EQ(dev_identity(), first);
}

}  // namespace
}  // namespace vellorand::runtime_paths
