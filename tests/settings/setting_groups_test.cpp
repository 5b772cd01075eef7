/*
 * Pins how settings are read from a store, corrected, and turned to and from JSON. The fixture
 * writes a JSON document to a temporary file and opens it through a StorePlugin; the loaders then
 * run on that store, or on one that failed to open. Loaders are lenient: a missing, mistyped or
 * unknown value gives a default or no value. The maximum recording length goes further, as its
 * reader also writes the corrected number back. Records coming from the page are read strictly
 * instead, and a bad one throws with an exact message.
 */
#include "settings/setting_groups.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes.h"
#include "settings/store_keys.h"
#include "support/temp_dir.h"

namespace vellorand::settings {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunValue;
using ::vellorand::testing::TempDir;

// Call open first, then file: path_ follows the latest open, so file shows the document behind the
// newest store and not that of an earlier one.
class StoreFixture : public ::testing::Test {
 protected:
  // A fresh file per call: the plug-in keeps the store it loaded first for each path.
  OpenStore open(const Json& content) {
    path_ = dir_.write("store-" + std::to_string(++count_) + ".json", content.dump());
    return plugin_.open(path_);
  }
  // Reads from disk instead of asking the store, so a change counts here only once it has been
  // saved.
  Json file() const { return Json::parse(TempDir::read(path_)); }

  TempDir dir_;
  std::filesystem::path path_;
  int count_ = 0;
  FakeClock clock_;
  // Takes clock_ in its constructor, so clock_ must stay declared above it: members are
  // initialised in the order of their declaration.
  StorePlugin plugin_{clock_};
  // Holds an error in place of a store. The loaders accept such a result and must answer as if no
  // key were set.
  const OpenStore closed_ = OpenStore(Err{"Failed to parse store"});
};

TEST_F(StoreFixture, DefaultsWhenTheStoreIsEmptyOrCannotBeOpened) {
  FakeRunValue run;
  for (const OpenStore* store : {&closed_}) {
    EXPECT_EQ(load_history_settings(*store), (HistorySettings{true, true, 30}));
    EXPECT_EQ(load_sync_settings(*store), (SyncSettings{true, 7}));
    // launch_at_login, the last member, comes from the Run value and not from a stored key;
    // run.present is still false here.
    EXPECT_EQ(load_startup_settings(*store, run, runtime_paths::DevIdentity{}),
              (StartupSettings{false, true, "always", false}));
    EXPECT_EQ(load_recording_settings(*store), (RecordingSettings{"ogg", 600}));
    EXPECT_EQ(load_advanced_settings(*store), (AdvancedSettings{120, 250, 150, "ctrl_v", "auto"}));
    EXPECT_EQ(load_update_settings(*store), UpdateSettings{"stable"});
    EXPECT_EQ(read_audio_input_device(*store), std::nullopt);
    EXPECT_TRUE(load_hotkey_map(*store).empty());
    EXPECT_EQ(load_ui_locale(*store), "fr");
  }
  // This store opens well but has no keys, which must give the same defaults as a store that
  // failed to open.
  auto empty = open(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(load_history_settings(empty), (HistorySettings{true, true, 30}));
  EXPECT_EQ(load_recording_settings(empty), (RecordingSettings{"ogg", 600}));
  EXPECT_EQ(load_advanced_settings(empty), AdvancedSettings{});
  EXPECT_EQ(file(), Json::object()) << "reading writes nothing";
  run.present = true;
  EXPECT_TRUE(load_startup_settings(closed_, run, runtime_paths::DevIdentity{}).launch_at_login)
      << "read even without a store";
}

// One row per stored value: what the reader gives.
TEST_F(StoreFixture, ReadRulesPerKey) {
  struct Case {
    const char* key;
    Json stored;
    // Each reader wraps its result as JSON, so numbers, words, maps and absent values fit one
    // table; an absent value becomes null.
    std::function<Json(const OpenStore&)> read;
    Json expected;
  };
  // A missing key gives 30 days, but a stored null, text or negative number gives no retention at
  // all. A number too wide for 32 bits keeps its low bits: 4294967296 + 5 reads as 5.
  auto history_days = [](const OpenStore& s) {
    auto d = load_history_settings(s).retention_days;
    return d ? Json(*d) : Json();
  };
  // Whole numbers from 0 up are pulled into 1 to 30, so 0 gives 1 and 1000 gives 30. A negative or
  // fractional number is not pulled in; it gives the default 7.
  auto sync_days = [](const OpenStore& s) { return Json(load_sync_settings(s).retention_days); };
  auto sync_enabled = [](const OpenStore& s) { return Json(load_sync_settings(s).enabled); };
  auto history_enabled = [](const OpenStore& s) { return Json(load_history_settings(s).enabled); };
  auto format = [](const OpenStore& s) { return Json(load_recording_settings(s).audio_format); };
  auto channel = [](const OpenStore& s) { return Json(load_update_settings(s).channel); };
  auto badge = [](const OpenStore& s) {
    // The loader needs a Run value to ask, though the field looked at here comes from the store.
    FakeRunValue run;
    return Json(load_startup_settings(s, run, runtime_paths::DevIdentity{}).badge_visibility);
  };
  auto close = [](const OpenStore& s) { return Json(load_close_to_tray(s)); };
  auto minimized = [](const OpenStore& s) {
    FakeRunValue run;
    return Json(load_startup_settings(s, run, runtime_paths::DevIdentity{}).minimize_to_tray_on_launch);
  };
  // No upper bound applies, so 99999 stays. A value must be a non-negative integer: -1 and even
  // 2.0 fall back to 120.
  auto paste_delay = [](const OpenStore& s) { return Json(load_advanced_settings(s).paste_delay_ms); };
  auto shortcut = [](const OpenStore& s) { return Json(load_advanced_settings(s).paste_shortcut); };
  auto method = [](const OpenStore& s) { return Json(load_advanced_settings(s).inject_method); };
  // Surrounding blanks are trimmed first, so a name made of blanks counts as no device, just like
  // a value that is not text.
  auto device = [](const OpenStore& s) {
    auto d = read_audio_input_device(s);
    return d ? Json(*d) : Json();
  };
  // The reader ignores case but does not trim: "DE" gives de, while " en" is unknown and falls
  // back to fr.
  auto locale = [](const OpenStore& s) { return Json(load_ui_locale(s)); };
  auto primary = [](const OpenStore& s) {
    auto id = load_primary_trigger_profile_id(s);
    return id ? Json(*id) : Json();
  };
  auto text_action = [](const OpenStore& s) {
    auto id = load_text_action_profile_id(s);
    return id ? Json(*id) : Json();
  };
  // Bad entries are dropped one by one: of F1 = 3, F2 = "4" and F3 = -1, F1 alone survives. A
  // value that is not an object gives an empty map.
  auto speechmike = [](const OpenStore& s) { return Json(load_speechmike_profile_map(s)); };
  auto double_tap = [](const OpenStore& s) { return Json(load_double_tap_profile_map(s)); };
  // Here the values must be text, so f9 = 1 is dropped and the other shortcut stays.
  auto hotkeys = [](const OpenStore& s) { return Json(load_hotkey_map(s)); };
  // The position exists as a pair or not at all; a stored X without Y gives null.
  auto badge_position = [](const OpenStore& s) {
    auto p = load_badge_position(s);
    return p ? Json::array({p->first, p->second}) : Json();
  };

  // Rows for one key sit together, so the difference between a corrected value, a default and no
  // value can be read side by side. A flag stored as text is not converted: "false" leaves sync
  // and history enabled, and "true" leaves the minimized start off.
  const Case cases[] = {
      {keys::kHistoryRetentionDays, nullptr, history_days, nullptr},
      {keys::kHistoryRetentionDays, "30", history_days, nullptr},
      {keys::kHistoryRetentionDays, 45, history_days, 45},
      {keys::kHistoryRetentionDays, 4294967296 + 5, history_days, 5},
      {keys::kHistoryRetentionDays, -1, history_days, nullptr},
      {keys::kSyncRetentionDays, 0, sync_days, 1},
      {keys::kSyncRetentionDays, 29, sync_days, 29},
      {keys::kSyncRetentionDays, 30, sync_days, 30},
      {keys::kSyncRetentionDays, 1000, sync_days, 30},
      {keys::kSyncRetentionDays, -5, sync_days, 7},
      {keys::kSyncRetentionDays, 7.5, sync_days, 7},
      {keys::kSyncEnabled, "false", sync_enabled, true},
      {keys::kSyncEnabled, false, sync_enabled, false},
      {keys::kHistoryEnabled, "false", history_enabled, true},
      {keys::kHistoryEnabled, false, history_enabled, false},
      {keys::kRecordingAudioFormat, ".MP3", format, "mp3"},
      {keys::kRecordingAudioFormat, " mp3 ", format, "mp3"},
      {keys::kRecordingAudioFormat, "wav", format, "ogg"},
      {keys::kRecordingAudioFormat, 3, format, "ogg"},
      {keys::kUpdateChannel, " Beta ", channel, "beta"},
      {keys::kUpdateChannel, "nightly", channel, "stable"},
      {keys::kBadgeVisibility, "DICTATION", badge, "dictation"},
      {keys::kBadgeVisibility, true, badge, "always"},
      {keys::kCloseToTray, false, close, false},
      {keys::kCloseToTray, "no", close, true},
      {keys::kStartMinimizedToTray, "true", minimized, false},
      {keys::kStartMinimizedToTray, true, minimized, true},
      {keys::kAdvancedPasteDelayMs, 0, paste_delay, 0},
      {keys::kAdvancedPasteDelayMs, -1, paste_delay, 120},
      {keys::kAdvancedPasteDelayMs, 2.0, paste_delay, 120},
      {keys::kAdvancedPasteDelayMs, 99999, paste_delay, 99999},
      {keys::kAdvancedPasteShortcut, " Shift+Insert ", shortcut, "shift_insert"},
      {keys::kAdvancedPasteShortcut, "command+v", shortcut, "cmd_v"},
      {keys::kAdvancedPasteShortcut, "WM", shortcut, "wm_paste"},
      {keys::kAdvancedPasteShortcut, "alt+v", shortcut, "ctrl_v"},
      {keys::kAdvancedPasteShortcut, 5, shortcut, "ctrl_v"},
      {keys::kAdvancedInjectMethod, "PASTE", method, "clipboard"},
      {keys::kAdvancedInjectMethod, "typing", method, "auto"},
      {keys::kAudioInputDevice, "   ", device, nullptr},
      {keys::kAudioInputDevice, "  USB Mic  ", device, "USB Mic"},
      {keys::kAudioInputDevice, 1, device, nullptr},
      {keys::kUiLocale, "DE", locale, "de"},
      {keys::kUiLocale, " en", locale, "fr"},
      {keys::kUiLocale, "es", locale, "fr"},
      {keys::kPrimaryTriggerProfileId, 12, primary, 12},
      {keys::kPrimaryTriggerProfileId, "12", primary, nullptr},
      {keys::kTextActionProfileId, 4, text_action, 4},
      {keys::kTextActionProfileId, 4.0, text_action, nullptr},
      {keys::kSpeechmikeProfileMap, {{"F1", 3}, {"F2", "4"}, {"F3", -1}}, speechmike, {{"F1", 3}}},
      {keys::kSpeechmikeProfileMap, Json::array({1}), speechmike, Json::object()},
      {keys::kDoubleTapProfileMap, {{"ctrl", 9}, {"alt", 1.5}}, double_tap, {{"ctrl", 9}}},
      {keys::kHotkeys,
       {{"ctrl+alt+v", "trigger_voice_transcription"}, {"f9", 1}},
       hotkeys,
       {{"ctrl+alt+v", "trigger_voice_transcription"}}},
      {keys::kBadgePositionX, 10, badge_position, nullptr},
  };
  for (const auto& c : cases) {
    // A new store for each row holds this key alone, so no row sees a value left by the one
    // before.
    auto store = open(Json{{c.key, c.stored}});
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(c.read(store), c.expected) << c.key << " = " << c.stored.dump();
  }

  // A negative coordinate is valid, unlike a negative delay or profile id.
  auto both = open(Json{{keys::kBadgePositionX, -20}, {keys::kBadgePositionY, 300}});
  EXPECT_EQ(load_badge_position(both), (std::pair<std::int32_t, std::int32_t>{-20, 300}));
  // 2147483648 is one more than a signed 32-bit number can hold. The whole position is refused,
  // although Y is fine, instead of being wrapped or cut to the limit.
  auto too_big = open(Json{{keys::kBadgePositionX, 2147483648LL}, {keys::kBadgePositionY, 0}});
  EXPECT_EQ(load_badge_position(too_big), std::nullopt);
}

TEST_F(StoreFixture, MaximumRecordingLengthIsCorrectedInTheStore) {
  struct Case {
    Json stored;
    std::uint64_t read;
    bool rewritten;
  };
  // 300 is special: it reads as 600, while its neighbours within 30 to 600 stay as they are. Below
  // 30 gives 30 and above 600 gives 600, and these corrections are saved. A negative number or
  // text also reads as 600, but the file keeps what it had.
  const Case cases[] = {
      {300, 600, true}, {10, 30, true},    {30, 30, false},  {31, 31, false},     {599, 599, false},
      {900, 600, true}, {600, 600, false}, {-1, 600, false}, {"120", 600, false}, {0, 30, true},
  };
  for (const auto& c : cases) {
    auto store = open(Json{{keys::kRecordingMaxSeconds, c.stored}});
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(read_recording_max_seconds(store), c.read) << c.stored;
    const Json expected_file = c.rewritten ? Json(c.read) : c.stored;
    EXPECT_EQ(file()[keys::kRecordingMaxSeconds], expected_file) << c.stored;
    // The second read meets the corrected number, or the bad value left in place, and must give
    // the same answer either way.
    EXPECT_EQ(read_recording_max_seconds(store), c.read) << "idempotent";
  }
  auto empty = open(Json::object());
  EXPECT_EQ(read_recording_max_seconds(empty), 600u);
  // The default is returned without being saved, so a missing key stays missing.
  EXPECT_FALSE(file().contains(keys::kRecordingMaxSeconds));
}

TEST(LaunchAtLogin, DevelopmentModeNeverLooks) {
  FakeRunValue run;
  run.present = true;
  EXPECT_TRUE(is_launch_at_login_enabled(run, runtime_paths::DevIdentity{}));
  // The Run value is still present, yet this identity must give false.
  EXPECT_FALSE(is_launch_at_login_enabled(
      run, runtime_paths::DevIdentity{std::nullopt, true, false, runtime_paths::DevIdentitySource::EnvVar}));
  run.present = false;
  EXPECT_FALSE(is_launch_at_login_enabled(run, runtime_paths::DevIdentity{}));
}

TEST(SettingWords, NormalisationTables) {
  // Case, separators and some aliases are folded into four names; empty or unknown text becomes
  // ctrl_v, so the result is always usable.
  const std::pair<const char*, const char*> shortcuts[] = {
      {"", "ctrl_v"},
      {"CTRL+V", "ctrl_v"},
      {"ctrlv", "ctrl_v"},
      {"paste", "ctrl_v"},
      {"cmd_v", "cmd_v"},
      {"CmdV", "cmd_v"},
      {"command_v", "cmd_v"},
      {"shift_insert", "shift_insert"},
      {"shiftinsert", "shift_insert"},
      {"wm-paste", "wm_paste"},
      {"wmpaste", "wm_paste"},
      {"other", "ctrl_v"},
  };
  for (const auto& [in, out] : shortcuts) EXPECT_EQ(normalize_paste_shortcut(in), out) << in;
  EXPECT_EQ(normalize_inject_method(" Clipboard "), "clipboard");
  EXPECT_EQ(normalize_inject_method(""), "auto");
  // No stored text at all counts as the default channel, the same as an unknown word.
  EXPECT_EQ(parse_update_channel(std::nullopt), "stable");
  EXPECT_EQ(parse_badge_visibility(" dictation\t"), "dictation");
  EXPECT_EQ(bound_sync_retention_days(0), 1u);
  EXPECT_EQ(bound_sync_retention_days(31), 30u);
  EXPECT_EQ(bound_recording_max_seconds(300), 300u) << "stored as given; the reader turns it into 600";
  EXPECT_EQ(bound_recording_max_seconds(30), 30u);
  EXPECT_EQ(bound_recording_max_seconds(5000), 600u);
}

TEST(SettingRecords, WrittenInFieldOrder) {
  // The text is compared whole, which fixes the order of the members and shows that a retention
  // without a value is written as null, not left out.
  EXPECT_EQ(json::to_text(to_json(HistorySettings{true, false, std::nullopt})),
            R"({"enabled":true,"save_audio":false,"retention_days":null})");
  EXPECT_EQ(json::to_text(to_json(SyncSettings{})), R"({"enabled":true,"retention_days":7})");
  EXPECT_EQ(
      json::to_text(to_json(StartupSettings{})),
      R"({"minimize_to_tray_on_launch":false,"close_to_tray":true,"badge_visibility":"always","launch_at_login":false})");
  EXPECT_EQ(json::to_text(to_json(RecordingSettings{})),
            R"({"audio_format":"ogg","max_recording_seconds":600})");
  EXPECT_EQ(
      json::to_text(to_json(AdvancedSettings{})),
      R"({"paste_delay_ms":120,"insert_delay_ms":250,"copy_delay_ms":150,"paste_shortcut":"ctrl_v","inject_method":"auto"})");
  EXPECT_EQ(json::to_text(to_json(UpdateSettings{"beta"})), R"({"channel":"beta"})");
}

TEST(SettingRecords, StrictReadingFromThePage) {
  // An unknown member is ignored, and a missing retention_days is allowed because that member is
  // optional. The next check gives the same record as an array, read by position.
  EXPECT_EQ(history_settings_from_json(Json::parse(R"({"enabled":false,"save_audio":true,"extra":1})")),
            (HistorySettings{false, true, std::nullopt}));
  EXPECT_EQ(history_settings_from_json(Json::parse(R"([true,false,12])")),
            (HistorySettings{true, false, 12}));
  // Strict reading checks the types, not the words: "x" and "y" pass through unchanged, and
  // normalising them is a separate step.
  EXPECT_EQ(
      advanced_settings_from_json(Json::parse(
          R"({"paste_delay_ms":0,"insert_delay_ms":1,"copy_delay_ms":2,"paste_shortcut":"x","inject_method":"y"})")),
      (AdvancedSettings{0, 1, 2, "x", "y"}));

  struct Bad {
    // Must throw a JsonError; the record it would return is of no interest.
    std::function<void()> read;
    const char* message;
  };
  // A number written with a fraction or exponent is a floating point value even when it is whole,
  // so 7.0 and 1e3 are refused for integer fields. The last row also lacks its other members, but
  // the wrong type of the first one is what gets reported.
  const Bad cases[] = {
      {[] { history_settings_from_json(Json::parse(R"({"save_audio":true})")); },
       "HistorySettings: missing field `enabled`"},
      {[] { sync_settings_from_json(Json::parse(R"({"enabled":true,"retention_days":7.0})")); },
       "SyncSettings: invalid type: floating point `7.0`, expected u32"},
      {[] { sync_settings_from_json(Json::parse(R"({"enabled":true,"retention_days":-1})")); },
       "SyncSettings: invalid value: integer `-1`, expected u32"},
      {[] {
         startup_settings_from_json(Json::parse(
             R"({"minimize_to_tray_on_launch":false,"close_to_tray":true,"badge_visibility":"always"})"));
       },
       "StartupSettings: missing field `launch_at_login`"},
      {[] {
         recording_settings_from_json(Json::parse(R"({"audio_format":"ogg","max_recording_seconds":1e3})"));
       },
       "RecordingSettings: invalid type: floating point `1000.0`, expected u64"},
      {[] { update_settings_from_json(Json::parse(R"("beta")")); },
       "UpdateSettings: invalid type: string \"beta\", expected struct UpdateSettings"},
      {[] { advanced_settings_from_json(Json::parse(R"({"paste_delay_ms":null})")); },
       "AdvancedSettings: invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached when nothing was thrown. It records the failure and lets the remaining rows run;
      // an exception of another type is not caught here and ends the test.
      ADD_FAILURE() << "accepted, expected: " << c.message;
    } catch (const json::JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A repeated member is refused while the text is parsed, before any record reader could pick one
  // of the two values.
  EXPECT_THROW(json::parse_strict(R"({"enabled":true,"enabled":false,"save_audio":true})"), json::JsonError);
}

}  // namespace
}  // namespace vellorand::settings
