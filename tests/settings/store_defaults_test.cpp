/*
 * Checks how set-up at program start fills a settings store: which stored values stay, which
 * environment variables seed the missing ones, and where a credential seed ends up. Each fixture
 * test opens a store on a fresh JSON file, runs the set-up with a fake credential vault and a fake
 * computer name, then checks the file, the store or the vault. The environment is cleared
 * beforehand, so a test sets the variables it needs before it applies the defaults. The decimal
 * parser is tested on its own, without the fixture.
 */
#include "settings/store_defaults.h"

#include <gtest/gtest.h>

#include <regex>

#include "fakes.h"
#include "settings/store_keys.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::settings {
namespace {

using testing::FakeComputerName;
using testing::FakeCredentials;
using ::vellorand::testing::ScopedEnv;
using ::vellorand::testing::TempDir;

// The set-up and the checks share this one name, so a key filed under another target would show up
// as missing.
constexpr const char* kTarget = "VellorandDesktopApiKey::0123456789abcdef";

// The plugin is built from the clock, so the clock must stay declared before it; members are
// destroyed in reverse order, and the clock then also outlives the plugin.
class StoreDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty optional unsets a variable. Without this, values from the machine that runs the
    // tests could act as seeds and change the expected defaults; a newly supported seed belongs in
    // this list too.
    for (const char* name :
         {"VELLORAND_BACKEND_URL", "VELLORAND_DEFAULT_BACKEND_URL", "VELLORAND_DEVICE_LABEL", "COMPUTERNAME",
          "HOSTNAME", "VELLORAND_API_KEY", "VELLORAND_DEFAULT_CLIENT_KEY", "VELLORAND_DEVICE_ID",
          "VELLORAND_DEVICE_PLATFORM", "VELLORAND_VOICE_PROFILE_ID", "VELLORAND_DUAL_PROFILE_ID",
          "VELLORAND_TEXT_ACTION_PROFILE_ID", "VELLORAND_HOTKEY_VOICE", "VELLORAND_HOTKEY_DUAL",
          "VELLORAND_HOTKEY_TEXT_ACTION"}) {
      env_.set(name, std::nullopt);
    }
    // With the label variables unset, this name becomes the default device label.
    computer_.name = "host-1";
  }
  // The counter gives each call its own file, because the plugin shares one store per path and
  // could hand back the earlier one. path_ moves along, so file() reads the store opened last.
  std::shared_ptr<SettingsStore> open(const Json& content) {
    path_ = dir_.write("store-" + std::to_string(++count_) + ".json", content.dump());
    auto store = plugin_.open(path_);
    EXPECT_TRUE(store.ok());
    return store.value();
  }
  // Parses what is on disk, not the store's memory, so a check on the result also proves that a
  // save took place.
  Json file() const { return Json::parse(TempDir::read(path_)); }
  // True means that the set-up wrote something, false that the store already had all it needed.
  bool apply(SettingsStore& store) {
    return apply_store_defaults(store, ServiceAccess{credentials_, kTarget, computer_});
  }

  ScopedEnv env_;
  TempDir dir_;
  std::filesystem::path path_;
  int count_ = 0;
  // No test here advances this clock, so an autosave does not fall due; the files read come from
  // the set-up's own save.
  FakeClock clock_;
  StorePlugin plugin_{clock_};
  FakeCredentials credentials_;
  FakeComputerName computer_;
};

TEST_F(StoreDefaults, FirstStartWritesDefaultsOnceThenNothing) {
  auto store = open(Json::object());
  ASSERT_TRUE(apply(*store));
  const Json saved = file();
  EXPECT_EQ(saved[keys::kBackendUrl], default_backend_url());
  // No id is stored or seeded, so one is generated and only its form can be checked: a version 4
  // UUID in lower case, with 4 as the version digit and 8, 9, a or b as the variant digit.
  EXPECT_TRUE(
      std::regex_match(saved[keys::kDeviceId].get<std::string>(),
                       std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  EXPECT_EQ(saved[keys::kDevicePlatform], "desktop-windows");
  EXPECT_EQ(saved[keys::kDeviceLabel], "host-1");
  EXPECT_EQ(saved[keys::kHistoryEnabled], true);
  EXPECT_EQ(saved[keys::kHistorySaveAudio], true);
  EXPECT_EQ(saved[keys::kHistoryRetentionDays], 30);
  EXPECT_EQ(saved[keys::kSyncEnabled], true);
  EXPECT_EQ(saved[keys::kSyncRetentionDays], 7);
  EXPECT_EQ(saved[keys::kStartMinimizedToTray], false);
  EXPECT_EQ(saved[keys::kSpeechmikeProfileMap], Json::object());
  EXPECT_EQ(saved[keys::kDoubleTapProfileMap], Json::object());
  // Settings without a default stay out of the file instead of being written as null or empty.
  for (const char* absent : {keys::kHotkeys, keys::kVoiceProfileId, keys::kApiKey, keys::kCloseToTray}) {
    EXPECT_FALSE(saved.contains(absent)) << absent;
  }
  EXPECT_TRUE(credentials_.blobs.empty());

  // A second start with the same environment changes nothing and does not save.
  std::filesystem::remove(path_);
  EXPECT_FALSE(apply(*store));
  // The file was removed above, so any save would have brought it back.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(StoreDefaults, StoredValuesWinAndOnlyMissingOrUnusableOnesAreWritten) {
  // Null and 0 are kept as retention values, while a string for a flag and an array for a map have
  // the wrong type and give way to the default.
  auto store = open(Json{{keys::kHistoryRetentionDays, nullptr},
                         {keys::kSyncRetentionDays, 0},
                         {keys::kHistoryEnabled, "yes"},
                         {keys::kSpeechmikeProfileMap, Json::array()},
                         {keys::kHotkeys, Json::object()},
                         {keys::kBackendUrl, "https://kept.example"},
                         {keys::kDeviceId, "kept"},
                         {keys::kDeviceLabel, "Kept"},
                         {keys::kDevicePlatform, "desktop-windows"},
                         {keys::kVoiceProfileId, -4}});
  env_.set("VELLORAND_HOTKEY_VOICE", "ctrl+alt+v").set("VELLORAND_VOICE_PROFILE_ID", "+12");
  // These seeds compete with usable stored values and must lose.
  env_.set("VELLORAND_BACKEND_URL", "https://env.example").set("VELLORAND_DEVICE_ID", "env-id");
  ASSERT_TRUE(apply(*store));
  const Json saved = file();
  EXPECT_TRUE(saved[keys::kHistoryRetentionDays].is_null()) << "null means no limit and stays";
  EXPECT_EQ(saved[keys::kSyncRetentionDays], 0) << "the reader bounds it; set-up leaves it";
  EXPECT_EQ(saved[keys::kHistoryEnabled], true);
  EXPECT_EQ(saved[keys::kSpeechmikeProfileMap], Json::object());
  EXPECT_EQ(saved[keys::kHotkeys], Json::object()) << "an empty map is kept even with a seed";
  EXPECT_EQ(saved[keys::kBackendUrl], "https://kept.example");
  EXPECT_EQ(saved[keys::kDeviceId], "kept");
  EXPECT_EQ(saved[keys::kDeviceLabel], "Kept");
  EXPECT_EQ(saved[keys::kVoiceProfileId], 12) << "a negative id is replaced by a valid seed";
}

TEST_F(StoreDefaults, EnvironmentSeeds) {
  // Text seeds are stored without the blanks around them. Of the profile ids, 18446744073709551615
  // is the largest unsigned 64-bit number and is kept; one more does not fit and is dropped, as is
  // "abc".
  env_.set("VELLORAND_BACKEND_URL", " https://env.example ")
      .set("VELLORAND_DEVICE_ID", " env-id ")
      .set("VELLORAND_DEVICE_LABEL", " Env Label ")
      .set("VELLORAND_DUAL_PROFILE_ID", "abc")
      .set("VELLORAND_TEXT_ACTION_PROFILE_ID", "18446744073709551615")
      .set("VELLORAND_VOICE_PROFILE_ID", "18446744073709551616")
      .set("VELLORAND_HOTKEY_VOICE", "ctrl+shift+space")
      .set("VELLORAND_HOTKEY_DUAL", " ctrl+shift+space ")
      .set("VELLORAND_HOTKEY_TEXT_ACTION", "f9");
  // A blank address and a null label count as missing, so the seeds apply.
  auto store = open(Json{{keys::kBackendUrl, "   "}, {keys::kDeviceLabel, nullptr}});
  ASSERT_TRUE(apply(*store));
  const Json saved = file();
  EXPECT_EQ(saved[keys::kBackendUrl], "https://env.example");
  EXPECT_EQ(saved[keys::kDeviceId], "env-id");
  EXPECT_EQ(saved[keys::kDeviceLabel], "Env Label");
  EXPECT_FALSE(saved.contains(keys::kDualProfileId));
  EXPECT_FALSE(saved.contains(keys::kVoiceProfileId)) << "out of range";
  EXPECT_EQ(saved[keys::kTextActionProfileId], 18446744073709551615ULL);
  // Voice and dual name the same shortcut once trimmed. The shortcut is the map's key, so one
  // entry is left for both, and the dual action holds it.
  EXPECT_EQ(saved[keys::kHotkeys], Json({{"ctrl+shift+space", "dual_transcription_reconcile"},
                                         {"f9", "llm_post_treatment_default"}}));
}

TEST_F(StoreDefaults, PlatformIsRewrittenAtEveryStart) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> seed;
    const char* expected;
    bool written;
  };
  // A seed beats the stored value, and other spellings are mapped: "Darwin" and "mac" both become
  // "desktop-macos". Nothing is written when the stored value already equals the result.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "desktop-windows", true},
      {"desktop-windows", std::nullopt, "desktop-windows", false},
      {"Darwin", std::nullopt, "desktop-macos", true},
      {"desktop-linux", "mac", "desktop-macos", true},
      {"desktop-macos", "mac", "desktop-macos", false},
  };
  for (const auto& c : cases) {
    // All other defaults are present already, so the platform alone decides whether the set-up
    // writes.
    Json content = Json{{keys::kBackendUrl, "u"},
                        {keys::kDeviceId, "i"},
                        {keys::kDeviceLabel, "l"},
                        {keys::kHistoryEnabled, true},
                        {keys::kHistorySaveAudio, true},
                        {keys::kHistoryRetentionDays, 30},
                        {keys::kSyncEnabled, true},
                        {keys::kSyncRetentionDays, 7},
                        {keys::kStartMinimizedToTray, false},
                        {keys::kSpeechmikeProfileMap, Json::object()},
                        {keys::kDoubleTapProfileMap, Json::object()}};
    if (c.stored) content[keys::kDevicePlatform] = *c.stored;
    // A case without a seed unsets the variable, so the seed of the case before cannot carry over.
    env_.set("VELLORAND_DEVICE_PLATFORM", c.seed);
    auto store = open(content);
    EXPECT_EQ(apply(*store), c.written) << c.stored.value_or("<none>");
    EXPECT_EQ(store->get(keys::kDevicePlatform), Json(c.expected));
  }
}

TEST_F(StoreDefaults, CredentialSeedGoesToTheVaultOnlyWhenItHoldsNone) {
  env_.set("VELLORAND_DEFAULT_CLIENT_KEY", " client-key ");
  auto store = open(Json::object());
  apply(*store);
  EXPECT_EQ(credentials_.key(kTarget), "client-key");
  // The key must not appear anywhere in the settings file, whatever the setting's name.
  EXPECT_EQ(TempDir::read(path_).find("client-key"), std::string::npos);

  env_.set("VELLORAND_API_KEY", "api-key");
  // Emptying the vault lets a seed in again; both variables are now set, which shows their order.
  credentials_.blobs.clear();
  apply(*open(Json::object()));
  EXPECT_EQ(credentials_.key(kTarget), "api-key") << "VELLORAND_API_KEY comes first";

  env_.set("VELLORAND_API_KEY", "other-key");
  // The store is new but the vault is not: what the vault holds decides, not whether the store is
  // empty.
  apply(*open(Json::object()));
  EXPECT_EQ(credentials_.key(kTarget), "api-key") << "a stored credential is never replaced";
}

TEST(UnsignedDecimal, Parsing) {
  // One leading plus is allowed and the rest must be digits to the end. "1.0" and "1e3" therefore
  // fail as a whole instead of giving 1, and a leading blank is not skipped.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+7", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;
}

}  // namespace
}  // namespace vellorand::settings
