/*
 * Checks the service settings end to end: defaults from the environment and a compiled-in list,
 * loading from a store with the credential kept in a separate vault, and saving both. A save reads
 * the previous credential, writes or removes the new one, then saves the store; when that last
 * step fails, store and credential are put back. The fixture supplies a fake vault, computer name
 * and clock, so failures can be set off at a chosen step. The key must stay out of the store file,
 * the log and error texts.
 */
#include "settings/backend_config.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "build_info.h"
#include "fakes.h"
#include "settings/store_defaults.h"
#include "settings/store_keys.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::settings {
namespace {

namespace fs = std::filesystem;
using testing::FakeComputerName;
using testing::FakeCredentials;
using ::vellorand::testing::ScopedEnv;
using ::vellorand::testing::TempDir;

constexpr const char* kTarget = "VellorandDesktopApiKey";

BackendConfig submitted_config(std::string url, std::string key) {
  BackendConfig c;
  c.base_url = std::move(url);
  c.api_key = std::move(key);
  return c;
}

// Clears every variable these rules read, for the life of the test.
void clear_service_env(ScopedEnv& env) {
  // Add a variable here when the rules start to read it; otherwise a value set on the developer's
  // machine can change the results.
  for (const char* name :
       {"VELLORAND_BACKEND_URL", "VELLORAND_DEFAULT_BACKEND_URL", "VELLORAND_DEVICE_LABEL", "COMPUTERNAME",
        "HOSTNAME", "VELLORAND_API_KEY", "VELLORAND_DEFAULT_CLIENT_KEY", "VELLORAND_DEVICE_ID",
        "VELLORAND_DEVICE_PLATFORM", "VELLORAND_VOICE_PROFILE_ID", "VELLORAND_DUAL_PROFILE_ID",
        "VELLORAND_TEXT_ACTION_PROFILE_ID", "VELLORAND_HOTKEY_VOICE", "VELLORAND_HOTKEY_DUAL",
        "VELLORAND_HOTKEY_TEXT_ACTION"}) {
    env.set(name, std::nullopt);
  }
}

TEST(DefaultBackendUrl, FirstMatchWins) {
  ScopedEnv env;
  clear_service_env(env);
  // The address is passed as raw JSON, quotes included. The wanted entry is second and its id is
  // padded, so a match needs both the search and the trimming.
  const auto list_with = [](const char* address) {
    return std::string(
               R"({"instances":[{"id":"beta1","address":"https://beta.example"},{"id":" prod1 ","address":)") +
           address + "}]}";
  };
  struct Case {
    const char* name;
    std::string list;
    const char* expected;
  };
  // The first entry whose id is prod1 decides. If its address is blank, the result is the second
  // argument, even when a later prod1 entry has a usable address; an entry whose id is not text is
  // passed over.
  const Case cases[] = {
      {"list address", list_with("\" https://p.example/ \""), "https://p.example/"},
      {"scheme added", list_with("\"p.example\""), "https://p.example"},
      {"capital scheme is not a scheme", list_with("\"HTTPS://p.example\""), "https://HTTPS://p.example"},
      {"plain http kept", list_with("\"http://p.example\""), "http://p.example"},
      {"blank address: no later entry is tried",
       R"({"instances":[{"id":"prod1","address":"  "},{"id":"prod1","address":"https://late.example"}]})",
       "https://second.example"},
      {"entry without text id is skipped",
       R"({"instances":[{"id":1,"address":"x"},{"id":"prod1","address":"y.example"}]})", "https://y.example"},
      {"no prod1", R"({"instances":[{"id":"beta1","address":"https://b.example"}]})",
       "https://second.example"},
      {"instances not an array", R"({"instances":{}})", "https://second.example"},
      {"not JSON", "{nope", "https://second.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_backend_url(c.list, " https://second.example ", "https://prod.example"), c.expected)
        << c.name;
  }
  // With no usable list and a blank second argument, the last argument is the final fallback.
  EXPECT_EQ(default_backend_url("{}", "  ", "https://prod.example"), "https://prod.example");

  // The compiled-in list names the production address.
  EXPECT_EQ(default_backend_url(), build_info::kProductionUrl);

  // From here two variables override the list, VELLORAND_BACKEND_URL before
  // VELLORAND_DEFAULT_BACKEND_URL. Both are trimmed, and a blank first one gives way to the
  // second.
  env.set("VELLORAND_DEFAULT_BACKEND_URL", " second.example ");
  EXPECT_EQ(default_backend_url(), "second.example");
  env.set("VELLORAND_BACKEND_URL", "  api.local:8080/ ");
  EXPECT_EQ(default_backend_url(), "api.local:8080/") << "used as given: no scheme added, no slash removed";
  env.set("VELLORAND_BACKEND_URL", "   ");
  EXPECT_EQ(default_backend_url(), "second.example");
}

// What a run was given, as the pages get it: nothing when nothing was set, so that they keep their own.
TEST(RunAddresses, TheRunsServiceAndADevelopmentRunsReleaseHost) {
  ScopedEnv env;
  clear_service_env(env);
  // clear_service_env does not cover this variable, so it is cleared separately.
  env.set(kDevReleaseHostVariable, std::nullopt);
  EXPECT_EQ(run_backend_url(), std::nullopt);
  EXPECT_EQ(dev_release_host(true), std::nullopt);
  env.set("VELLORAND_DEFAULT_BACKEND_URL", " http://127.0.0.1:4000 ");
  EXPECT_EQ(run_backend_url(), "http://127.0.0.1:4000");

  struct Case {
    const char* value;
    std::optional<std::string> development;  // outside development it is never read
  };
  // Spaces and trailing slashes are removed; a value with nothing left, or one that is not valid
  // UTF-8, counts as unset.
  const Case cases[] = {
      {" http://127.0.0.1:4000 ", "http://127.0.0.1:4000"},
      {"http://127.0.0.1:4000//", "http://127.0.0.1:4000"},
      {"https://releases.test.example/", "https://releases.test.example"},
      {"  ", std::nullopt},
      {"/", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    env.set(kDevReleaseHostVariable, c.value);
    EXPECT_EQ(dev_release_host(true), c.development) << c.value;
    EXPECT_EQ(dev_release_host(false), std::nullopt) << c.value;
  }
}

TEST(DevicePlatform, Normalisation) {
  // Input is trimmed and known names match regardless of case. An unknown name is kept only when
  // it begins with lower-case "desktop-"; otherwise, like a missing value, it becomes
  // desktop-windows. So desktop-freebsd passes, while Desktop-freebsd and freebsd do not.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "desktop-windows"},
      {"", "desktop-windows"},
      {" Win32 ", "desktop-windows"},
      {"WINDOWS", "desktop-windows"},
      {"Darwin", "desktop-macos"},
      {"OSX", "desktop-macos"},
      {"desktop-MacOS", "desktop-macos"},
      {"Linux", "desktop-linux"},
      {"desktop-freebsd", "desktop-freebsd"},
      {" desktop-haiku ", "desktop-haiku"},
      {"Desktop-freebsd", "desktop-windows"},
      {"freebsd", "desktop-windows"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_device_platform(in), out) << in.value_or("<none>");
}

TEST(DeviceLabel, VariablesThenHostName) {
  ScopedEnv env;
  clear_service_env(env);
  FakeComputerName computer;
  // Sources are added from weakest to strongest: host name, HOSTNAME, COMPUTERNAME,
  // VELLORAND_DEVICE_LABEL. Each new one must displace the one before, and a blank COMPUTERNAME
  // must let the weaker value through.
  EXPECT_EQ(device_label(computer), std::nullopt);
  computer.name = "  host-a  ";
  EXPECT_EQ(device_label(computer), "host-a");
  env.set("HOSTNAME", " from-hostname ");
  EXPECT_EQ(device_label(computer), "from-hostname");
  env.set("COMPUTERNAME", "   ");
  EXPECT_EQ(device_label(computer), "from-hostname");
  env.set("COMPUTERNAME", "PC-1");
  EXPECT_EQ(device_label(computer), "PC-1");
  env.set("VELLORAND_DEVICE_LABEL", "Desk");
  const int before = computer.calls;
  EXPECT_EQ(device_label(computer), "Desk");
  EXPECT_EQ(computer.calls, before + 1) << "the host name is asked for on every call";
}

class BackendConfigStore : public ::testing::Test {
 protected:
  void SetUp() override { clear_service_env(env_); }
  // Numbered names give each store its own file, so a second open in one test starts from its own
  // content. path_ refers to the file opened last, which tests read back or block.
  OpenStore open(const Json& content) {
    const auto path = dir_.write("store-" + std::to_string(++count_) + ".json", content.dump());
    path_ = path;
    return plugin_.open(path);
  }
  ServiceAccess access() { return ServiceAccess{credentials_, kTarget, computer_}; }

  ScopedEnv env_;
  TempDir dir_;
  fs::path path_;
  int count_ = 0;
  FakeClock clock_;
  // Built from clock_, which must therefore be declared above it.
  StorePlugin plugin_{clock_};
  FakeCredentials credentials_;
  FakeComputerName computer_;
};

TEST_F(BackendConfigStore, LoadWithDefaultsAndStoredValues) {
  env_.set("COMPUTERNAME", "PC-7");
  auto empty = open(Json::object());
  const BackendConfig defaults = load_backend_config(empty, access());
  EXPECT_EQ(defaults, (BackendConfig{build_info::kProductionUrl, "", std::nullopt, "desktop-windows", "PC-7",
                                     std::nullopt, std::nullopt, std::nullopt}));

  credentials_.put(kTarget, "secret-key");
  // The values exercise separate rules: URL trimmed, platform normalised, blank label replaced,
  // and profile ids accepted only as non-negative integers. Zero is a valid id; -3 and the text
  // "7" become nullopt.
  auto full = open(Json{{"backend_url", "  https://b.example  "},
                        {"device_id", " id-1 "},
                        {"device_platform", "mac"},
                        {"device_label", "   "},
                        {"voice_profile_id", 0},
                        {"dual_profile_id", -3},
                        {"text_action_profile_id", "7"}});
  const BackendConfig c = load_backend_config(full, access());
  EXPECT_EQ(c.base_url, "https://b.example");
  EXPECT_EQ(c.api_key, "secret-key");
  EXPECT_EQ(c.device_id, " id-1 ") << "not trimmed";
  EXPECT_EQ(c.device_platform, "desktop-macos");
  EXPECT_EQ(c.device_label, "PC-7") << "a blank stored label falls back";
  EXPECT_EQ(c.voice_profile_id, 0u);
  EXPECT_EQ(c.dual_profile_id, std::nullopt);
  EXPECT_EQ(c.text_action_profile_id, std::nullopt);

  // 2.0 has an integral value but is held as a floating-point number, so it is refused as an id.
  auto wrong_types = open(Json{{"backend_url", "   "}, {"device_platform", 5}, {"dual_profile_id", 2.0}});
  const BackendConfig w = load_backend_config(wrong_types, access());
  EXPECT_EQ(w.base_url, build_info::kProductionUrl);
  EXPECT_EQ(w.device_platform, "desktop-windows");
  EXPECT_EQ(w.dual_profile_id, std::nullopt);

  const int reads = credentials_.reads;
  // A store that failed to open still gives a usable config from defaults; the key is left empty.
  const BackendConfig closed = load_backend_config(OpenStore(Err{"broken"}), access());
  EXPECT_EQ(closed.api_key, "");
  EXPECT_EQ(credentials_.reads, reads) << "no store, no credential read";
  EXPECT_EQ(closed.device_label, "PC-7");
}

TEST_F(BackendConfigStore, JsonShapes) {
  const BackendConfig c{"u", "k", std::nullopt, "desktop-windows", "L", 1, std::nullopt, 3};
  // Text comparison fixes the key order as well, and shows absent values written as null.
  EXPECT_EQ(
      json::to_text(to_json(c)),
      R"({"base_url":"u","api_key":"k","device_id":null,"device_platform":"desktop-windows","device_label":"L",)"
      R"("voice_profile_id":1,"dual_profile_id":null,"text_action_profile_id":3})");
  // Missing optional fields become nullopt and unknown keys are ignored.
  EXPECT_EQ(
      backend_config_from_json(
          Json::parse(R"({"base_url":"u","api_key":"k","voice_profile_id":1,"other":0})")),
      (BackendConfig{"u", "k", std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt}));
  // A missing api_key is an error, not an empty key.
  EXPECT_THROW(backend_config_from_json(Json::parse(R"({"base_url":"u"})")), json::JsonError);
  try {
    backend_config_from_json(Json::parse(R"({"base_url":"u","api_key":"k","dual_profile_id":"2"})"));
    ADD_FAILURE();
  } catch (const json::JsonError& e) {
    EXPECT_EQ(std::string(e.what()), "BackendConfig: invalid type: string \"2\", expected u64");
  }
}

TEST_F(BackendConfigStore, SaveStoresEverythingButTheCredentialInTheStore) {
  auto store = open(Json{{"device_id", "kept-id"}, {"backend_url", "https://old.example"}});
  ASSERT_TRUE(store.ok());
  computer_.name = "host";
  const BackendConfig submitted{
      "  https://new.example  ", "  new-secret  ", std::nullopt, "Linux", "  ", 5, std::nullopt, 9};
  auto applied = save_backend_config(**store, access(), submitted);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied->base_url, "https://new.example");
  EXPECT_EQ(applied->api_key, "new-secret");
  EXPECT_EQ(applied->device_id, std::nullopt) << "the client is built without the stored id";
  // The blank label falls back to the computer name here, because the environment is cleared; the
  // store keeps the blank text.
  EXPECT_EQ(applied->device_label, "host");
  EXPECT_EQ(credentials_.key(kTarget), "new-secret");

  const std::string file = TempDir::read(path_);
  // Searches the raw text, so the key would be found under any field name.
  EXPECT_EQ(file.find("new-secret"), std::string::npos) << file;
  const Json saved = Json::parse(file);
  EXPECT_EQ(saved["backend_url"], "https://new.example");
  EXPECT_EQ(saved["api_key_present"], true);
  EXPECT_TRUE(saved["api_key"].is_null());
  // A missing device id leaves the stored one alone, while a missing label or profile id is
  // written as null.
  EXPECT_EQ(saved["device_id"], "kept-id");
  EXPECT_EQ(saved["device_platform"], "desktop-linux");
  EXPECT_EQ(saved["device_label"], "  ") << "stored as submitted";
  EXPECT_EQ(saved["voice_profile_id"], 5);
  EXPECT_TRUE(saved["dual_profile_id"].is_null());

  // A blank key removes the credential; a blank URL stores the default.
  auto cleared = save_backend_config(**store, access(), [] {
    auto c = submitted_config("", " ");
    c.device_id = "id-2";
    return c;
  }());
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_FALSE(credentials_.key(kTarget));
  const Json again = Json::parse(TempDir::read(path_));
  EXPECT_EQ(again["backend_url"], build_info::kProductionUrl);
  EXPECT_EQ(again["api_key_present"], false);
  EXPECT_EQ(again["device_id"], "id-2");
  EXPECT_TRUE(again["device_label"].is_null());
}

TEST_F(BackendConfigStore, ACredentialFailureChangesNothing) {
  auto store = open(Json{{"backend_url", "https://old.example"}});
  ASSERT_TRUE(store.ok());
  credentials_.put(kTarget, "old-secret");
  const std::string before = TempDir::read(path_);

  // The number of writes that succeed before one fails: 0 fails the next write, -1 turns failing
  // off.
  credentials_.writes_before_failure = 0;
  auto failed = save_backend_config(**store, access(), submitted_config("https://new.example", "new-secret"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), platform::os_error_text(platform::kErrorNotEnoughMemory));

  // A blank key goes through removal rather than a write, so this call needs its own failure
  // switch.
  credentials_.fail_remove = true;
  EXPECT_FALSE(save_backend_config(**store, access(), submitted_config("https://new.example", "")).ok());

  EXPECT_EQ((*store)->get("backend_url"), Json("https://old.example")) << "memory unchanged";
  // Moving the fake clock makes a pending save due, and the sleep gives another thread time to
  // carry it out. Without both, an unwanted save could go unseen.
  clock_.advance(std::chrono::seconds(1));  // no automatic save was scheduled either
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TempDir::read(path_), before);
  EXPECT_EQ(credentials_.key(kTarget), "old-secret");
}

TEST_F(BackendConfigStore, AFailedSaveRestoresTheStoreAndThePreviousCredential) {
  auto store = open(Json{{"backend_url", "https://old.example"}, {"device_label", "Old"}});
  ASSERT_TRUE(store.ok());
  const Json before = (*store)->snapshot();

  // The store file can no longer be replaced.
  fs::remove(path_);
  // A directory that is not empty now stands at the store's path, so writing the file there fails.
  // The credential has already been changed by then, so this reaches the rollback.
  fs::create_directories(path_ / "blocker");

  // Undoing depends on the earlier state: an old credential is written back, and where there was
  // none the new one is removed.
  for (const bool had_credential : {true, false}) {
    SCOPED_TRACE(had_credential ? "with a previous credential" : "without one");
    credentials_.blobs.clear();
    if (had_credential) credentials_.put(kTarget, "old-secret");
    auto failed =
        save_backend_config(**store, access(), submitted_config("https://new.example", "new-secret"));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find(path_.string()), std::string::npos) << failed.error();
    EXPECT_EQ((*store)->snapshot(), before);
    if (had_credential) {
      EXPECT_EQ(credentials_.key(kTarget), "old-secret");
    } else {
      EXPECT_FALSE(credentials_.key(kTarget));
    }
  }

  // When even the restore fails, both failures are reported.
  credentials_.put(kTarget, "old-secret");
  // The one allowed write stores the new key; the second, which would put back the old one, fails.
  credentials_.writes_before_failure = 1;
  auto both = save_backend_config(**store, access(), submitted_config("https://new.example", "new-secret"));
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().find("previous credential could not be restored"), std::string::npos)
      << both.error();
  EXPECT_EQ(both.error().find("old-secret"), std::string::npos);
}

TEST_F(BackendConfigStore, AnUnreadableVaultStopsTheSaveBeforeAnyChange) {
  auto store = open(Json::object());
  // The old credential has to be read before it is replaced, since a rollback needs it. If that
  // read fails, vault and store must both stay untouched.
  credentials_.fail_read = true;
  auto failed = save_backend_config(**store, access(), submitted_config("https://new.example", "k"));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(credentials_.blobs.empty());
  EXPECT_EQ((*store)->snapshot(), Json::object());
}

TEST_F(BackendConfigStore, TheCredentialNeverReachesTheStoreFileOrTheLog) {
  std::ostringstream logged;
  // Trace level captures as much as possible, so a key logged at a low level would be caught.
  log::configure(spdlog::level::trace, {std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
  const std::string key = "vello_Zq8s3cr3tT0k3n";
  env_.set("VELLORAND_API_KEY", key);

  auto store = open(Json::object());
  ASSERT_TRUE(store.ok());
  credentials_.writes_before_failure = 0;  // the seed cannot be stored: a warning, without the key
  EXPECT_TRUE(apply_store_defaults(**store, access()));
  credentials_.writes_before_failure = -1;
  (void)apply_store_defaults(**store, access());  // the next start stores it
  EXPECT_EQ(credentials_.key(kTarget), key);
  EXPECT_EQ(load_backend_config(store, access()).api_key, key);
  ASSERT_TRUE(save_backend_config(**store, access(), submitted_config("https://x.example", key)).ok());

  fs::remove(path_);
  fs::create_directories(path_ / "blocker");
  credentials_.writes_before_failure = 1;  // the new key is written, putting the old one back fails
  // The new key contains the old one, so a single search finds either in the error text.
  auto failed = save_backend_config(**store, access(), submitted_config("https://y.example", key + "-new"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().find(key), std::string::npos) << failed.error();
  // The blocking directory goes first, so the save can write a real file for the last check.
  fs::remove_all(path_);
  ASSERT_TRUE((*store)->save().ok());

  // The sink refers to the local stream, so it is detached before that stream is destroyed.
  log::configure(spdlog::level::warn, {});
  // Proves that logging was captured; without it the next check would pass on an empty log.
  EXPECT_NE(logged.str().find("Failed to store the service credential"), std::string::npos) << logged.str();
  EXPECT_EQ(logged.str().find(key), std::string::npos) << logged.str();
  EXPECT_EQ(TempDir::read(path_).find(key), std::string::npos) << TempDir::read(path_);
}

}  // namespace
}  // namespace vellorand::settings
