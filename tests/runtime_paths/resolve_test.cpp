/*
 * Checks how storage locations are resolved from arguments, an optional development root and a
 * StorageSystem that describes the machine's folders. Explicit options win over a profile root,
 * which wins over the development root, then the application data folder, and finally the working
 * or temp folder. Files follow their folder unless named themselves: the store follows the config
 * folder, the history database and recordings the data folder. The credential target is a fixed
 * name by default and carries a hash of the store path under a profile root, a development root or
 * an explicit store path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ids.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::runtime_paths {
namespace {

using Args = std::vector<std::string>;
using std::nullopt;

const std::string L = "/home/ann/.local/share";
const std::string A = L + "/com.vellorand.desktop";

// Builds the inputs by hand, so results do not depend on the real machine. Passing nullopt first
// models a system without an application data folder; the working and temp folders stay set, which
// lets the fallbacks be told apart.
StorageSystem system_with(std::optional<std::string> local = L,
                          std::optional<std::string> package = nullopt) {
  StorageSystem s;
  if (local) s.local_app_data = *local;
  s.package_family_name = std::move(package);
  s.working_folder = "/work/cwd";
  s.temp_folder = "/tmp/user";
  return s;
}

// The expected target hashes the store path text with 64-bit FNV-1a and prints 16 hex digits, so
// profiles with different store paths normally get separate credentials.
std::string hashed_target(const std::string& store_text) {
  return "VellorandDesktopApiKey::" + ids::hex(ids::fnv1a64(store_text), 16);
}

TEST(ResolvePaths, DefaultsUnderTheApplicationDataFolder) {
  const auto p = resolve_runtime_storage_paths(Args{"app"}, nullopt, system_with());
  // The fields are in declaration order. By default config and data share one directory, and the
  // target has no hash suffix.
  const RuntimeStoragePaths expected{false,
                                     nullopt,
                                     A,
                                     A,
                                     A + "/logs",
                                     A + "/vellorand-store.json",
                                     A + "/history.db",
                                     A + "/audio_records",
                                     "VellorandDesktopApiKey"};
  EXPECT_EQ(p, expected) << debug_text(p);
}

TEST(ResolvePaths, ProfileRootInBothForms) {
  const std::string store = "/srv/P/config/vellorand-store.json";
  const RuntimeStoragePaths expected{true,
                                     "/srv/P",
                                     "/srv/P/config",
                                     "/srv/P/data",
                                     "/srv/P/logs",
                                     store,
                                     "/srv/P/data/history.db",
                                     "/srv/P/data/audio_records",
                                     hashed_target(store)};
  // The third form is padded on both sides: names and values are trimmed before matching, so it
  // resolves to the same paths.
  for (const Args& args :
       {Args{"app", "--vellorand-profile-root=/srv/P"}, Args{"app", "--vellorand-profile-root", "/srv/P"},
        Args{"app", "  --vellorand-profile-root  ", "  /srv/P  "}}) {
    EXPECT_EQ(resolve_runtime_storage_paths(args, nullopt, system_with()), expected) << args[1];
  }
}

TEST(ResolvePaths, OptionsOverridesAndPrecedence) {
  struct Case {
    const char* name;
    Args args;
    void (*check)(const RuntimeStoragePaths&);
  };
  const Case cases[] = {
      {"only the credential target",
       {"app", "--vellorand-api-key-target", "T"},
       [](const RuntimeStoragePaths& p) {
         EXPECT_TRUE(p.using_custom_paths);
         // The target alone counts as customisation although no path moves.
         EXPECT_EQ(p.api_key_target, "T");
         EXPECT_EQ(p.config_dir, A);
         EXPECT_EQ(p.store_path, A + "/vellorand-store.json");
       }},
      {"relative store path is hashed as typed",
       {"app", "--vellorand-store-path=s.json"},
       [](const RuntimeStoragePaths& p) {
         EXPECT_TRUE(p.using_custom_paths);
         EXPECT_EQ(p.store_path, "/work/cwd/s.json");
         // The path is resolved against the working folder, but the hash covers the text "s.json",
         // so the same argument gives the same target from another folder.
         EXPECT_EQ(p.api_key_target, hashed_target("s.json"));
       }},
      {"empty joined value and a trailing option are ignored",
       {"app", "--vellorand-data-dir=", "--vellorand-data-dir"},
       [](const RuntimeStoragePaths& p) {
         // Neither form supplied a value, so this run counts as having no options.
         EXPECT_FALSE(p.using_custom_paths);
         EXPECT_EQ(p.data_dir, A);
       }},
      {"an empty separate value is not consumed",
       {"app", "--vellorand-log-dir", "", "--vellorand-config-dir=/c"},
       [](const RuntimeStoragePaths& p) {
         // The config folder takes the store with it, but the logs stay under the default folder.
         EXPECT_EQ(p.log_dir, A + "/logs");
         EXPECT_EQ(p.config_dir, "/c");
         EXPECT_EQ(p.store_path, "/c/vellorand-store.json");
       }},
      {"the option name is case-sensitive",
       {"app", "--Vellorand-data-dir=/d"},
       [](const RuntimeStoragePaths& p) {
         EXPECT_FALSE(p.using_custom_paths);
         EXPECT_EQ(p.data_dir, A);
       }},
      {"last occurrence wins across forms",
       {"app", "--vellorand-data-dir=/d1", "--vellorand-data-dir", "/d2"},
       [](const RuntimeStoragePaths& p) {
         EXPECT_EQ(p.data_dir, "/d2");
         EXPECT_EQ(p.history_db_path, "/d2/history.db");
         EXPECT_EQ(p.recordings_dir, "/d2/audio_records");
       }},
      {"a value that looks like an option is taken",
       {"app", "--vellorand-log-dir", "--vellorand-data-dir=/x"},
       [](const RuntimeStoragePaths& p) {
         // A non-empty token after the option is consumed even if it names another option. It is
         // then a relative path, so the working folder is put in front, and the data folder stays
         // at its default.
         EXPECT_EQ(p.log_dir, "/work/cwd/--vellorand-data-dir=/x");
         EXPECT_EQ(p.data_dir, A);
       }},
      {"explicit files beat the derived ones",
       {"app", "--vellorand-profile-root=/P", "--vellorand-history-db-path=/h/x.db",
        "--vellorand-recordings-dir=rec"},
       [](const RuntimeStoragePaths& p) {
         EXPECT_EQ(p.history_db_path, "/h/x.db");
         EXPECT_EQ(p.recordings_dir, "/work/cwd/rec");
         EXPECT_EQ(p.config_dir, "/P/config");
       }},
      {"paths kept as typed",
       {"app", "--vellorand-config-dir=//server/share", "--vellorand-data-dir=C:/x",
        "--vellorand-log-dir=\\\\srv\\logs", "--vellorand-history-db-path=x"},
       [](const RuntimeStoragePaths& p) {
         // Network and drive forms count as absolute here and get no working folder in front,
         // unlike the bare x.
         EXPECT_EQ(p.config_dir, "//server/share");
         EXPECT_EQ(p.data_dir, "C:/x");
         EXPECT_EQ(p.log_dir, "\\\\srv\\logs");
         EXPECT_EQ(p.history_db_path, "/work/cwd/x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(resolve_runtime_storage_paths(c.args, nullopt, system_with()));
  }
}

TEST(ResolvePaths, DevelopmentRootOnlyWithoutOptions) {
  const DevIdentity dev{nullopt, true, false, DevIdentitySource::EnvVar};
  const auto root = default_storage_root(dev, system_with());
  ASSERT_EQ(root, L + "/com.vellorand.desktop.dev");
  EXPECT_EQ(default_storage_root(DevIdentity{}, system_with()), nullopt);
  EXPECT_EQ(
      default_storage_root(DevIdentity{"/r", true, false, DevIdentitySource::ProfileRoot}, system_with()),
      nullopt);
  EXPECT_EQ(default_storage_root(dev, system_with(nullopt)), nullopt);

  const auto p = resolve_runtime_storage_paths(Args{"app"}, root, system_with());
  EXPECT_TRUE(p.using_custom_paths);
  // The development root is treated like a profile root: same subfolders, and a hashed target.
  EXPECT_EQ(p.profile_root, root);
  EXPECT_EQ(p.config_dir, *root + "/config");
  EXPECT_EQ(p.log_dir, *root + "/logs");
  EXPECT_EQ(p.api_key_target, hashed_target(*root + "/config/vellorand-store.json"));

  // Any option, even only the credential target, turns the development root off.
  const auto q =
      resolve_runtime_storage_paths(Args{"app", "--vellorand-api-key-target=T"}, root, system_with());
  EXPECT_EQ(q.profile_root, nullopt);
  EXPECT_EQ(q.config_dir, A);
}

TEST(ResolvePaths, PackagedAndMissingApplicationData) {
  const auto packaged =
      resolve_runtime_storage_paths(Args{"app"}, nullopt, system_with(L, "Vellorand_abc123"));
  const std::string local_state = L + "/Packages/Vellorand_abc123/LocalState";
  // A package name moves the default to the package's LocalState folder, with no application
  // identifier below it. This is still a default, so it does not count as custom.
  EXPECT_EQ(packaged.config_dir, local_state);
  EXPECT_EQ(packaged.log_dir, local_state + "/logs");
  EXPECT_EQ(packaged.store_path, local_state + "/vellorand-store.json");
  EXPECT_FALSE(packaged.using_custom_paths);

  const auto bare = resolve_runtime_storage_paths(Args{"app"}, nullopt, system_with(nullopt));
  EXPECT_EQ(bare.config_dir, nullopt);
  EXPECT_EQ(bare.history_db_path, nullopt);
  EXPECT_EQ(bare.recordings_dir, nullopt);
  // The folders stay empty, but the store must have a path, so it falls back to the working
  // folder.
  EXPECT_EQ(bare.store_path, "/work/cwd/vellorand-store.json");
  EXPECT_EQ(bare.api_key_target, "VellorandDesktopApiKey");

  StorageSystem no_cwd = system_with(nullopt);
  no_cwd.working_folder = nullopt;
  // With no working folder either, the bare file name is left and stays relative.
  EXPECT_EQ(resolve_runtime_storage_paths(Args{"app"}, nullopt, no_cwd).store_path, "vellorand-store.json");
}

TEST(ResolvePaths, JsonAndDebugForms) {
  // Windows separators show that both forms escape backslashes; empty fields become null in one
  // and None in the other. Texts are compared whole, so field order counts too.
  RuntimeStoragePaths p{true, nullopt, "C:\\cfg", nullopt, nullopt, "C:\\cfg\\s.json", nullopt, nullopt, "T"};
  EXPECT_EQ(
      json::to_text(to_json(p)),
      R"({"using_custom_paths":true,"profile_root":null,"config_dir":"C:\\cfg","data_dir":null,"log_dir":null,)"
      R"("store_path":"C:\\cfg\\s.json","history_db_path":null,"recordings_dir":null,"api_key_target":"T"})");
  EXPECT_EQ(
      debug_text(p),
      R"(RuntimeStoragePaths { using_custom_paths: true, profile_root: None, config_dir: Some("C:\\cfg"), )"
      R"(data_dir: None, log_dir: None, store_path: "C:\\cfg\\s.json", history_db_path: None, )"
      R"(recordings_dir: None, api_key_target: "T" })");
}

TEST(HistoryAndRecordings, Precedence) {
  const auto sys = system_with();
  RuntimeStoragePaths p;
  p.history_db_path = "/data/history.db";
  // Blankness is judged on the trimmed text, but a value that passes is used with its spaces.
  EXPECT_EQ(history_db_path(std::string(" /env/h.db "), p, sys), " /env/h.db ") << "used untrimmed";
  EXPECT_EQ(history_db_path(std::string("   "), p, sys), "/data/history.db");
  EXPECT_EQ(history_db_path(nullopt, p, sys), "/data/history.db");
  // Empty paths lead to the default folder, and without that to a temp file under its own name.
  EXPECT_EQ(history_db_path(nullopt, RuntimeStoragePaths{}, sys), A + "/history.db");
  EXPECT_EQ(history_db_path(nullopt, RuntimeStoragePaths{}, system_with(nullopt)),
            "/tmp/user/vellorand-history.db");

  EXPECT_EQ(recordings_dir(std::string("/env/rec"), "/d/h.db", sys), "/env/rec");
  EXPECT_EQ(recordings_dir(std::string(""), "/d/h.db", sys), "/d/audio_records");
  // Recordings sit beside the database. A bare file name has no parent folder, so the temp folder
  // takes over.
  EXPECT_EQ(recordings_dir(nullopt, "h.db", sys), "/tmp/user/audio_records");
}

}  // namespace
}  // namespace vellorand::runtime_paths
