// The settings commands through the dispatcher, on a started application: what each writer replies,
// stores and announces, the service client it builds, and launch at login.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "history/history_test_util.h"
#include "settings/backend_config.h"
#include "support/app_commands.h"

namespace vellorand::testing {
namespace {

using json::Json;
using json::OrderedJson;

struct SetterCase {
  const char* name;
  const char* command;
  Json args;
  // Ordered, because the reply is compared as text and its member order is part of what the page
  // receives.
  OrderedJson reply;
  Json stored;  // keys that must hold these values afterwards
  // Without a value, the command must announce nothing at all.
  std::optional<shell::EventMessage> event;
};

class SettingsCommands : public AppCommands {};

TEST_F(SettingsCommands, EachWriterRepliesStoresAndAnnouncesWhatItShould) {
  // A blank address is stored as this default, so the expected value is asked of the program
  // instead of being written out here.
  const std::string default_url = settings::default_backend_url();
  const auto record = [](const char* text) { return OrderedJson::parse(text); };
  // The rows run in order on one application, so what one stores is still there for the next, and
  // a row checks just the keys it names. Replies show the values as they are read after saving: a
  // length of 300 passes the writer's bounds, but the reader turns it into 600 and corrects the
  // store, so both the reply and the file show 600. The locale writer trims, even no-break spaces,
  // although the reader does not.
  const std::vector<SetterCase> cases = {
      {"locale with no-break spaces",
       "set_ui_locale",
       {{"locale", "\u00a0 DE\u00a0"}},
       nullptr,
       {{"ui_locale", "de"}},
       std::nullopt},
      {"unknown locale", "set_ui_locale", {{"locale", "es"}}, nullptr, {{"ui_locale", "fr"}}, std::nullopt},
      {"blank url and key",
       "set_backend_config",
       {{"config", {{"base_url", "  "}, {"api_key", " "}}}},
       nullptr,
       {{"backend_url", default_url}, {"api_key_present", false}, {"api_key", nullptr}},
       shell::EventMessage{"backend_config_updated", record(R"({"api_key_present":false})")}},
      {"advanced settings read again",
       "set_advanced_settings",
       {{"settings",
         {{"paste_delay_ms", 10},
          {"insert_delay_ms", 20},
          {"copy_delay_ms", 30},
          {"paste_shortcut", "SHIFT_INSERT"},
          {"inject_method", "nonsense"}}}},
       record(R"({"paste_delay_ms":10,"insert_delay_ms":20,"copy_delay_ms":30,)"
              R"("paste_shortcut":"shift_insert","inject_method":"auto"})"),
       {{"advanced_paste_delay_ms", 10}},
       std::nullopt},
      {"length 10, MP3",
       "set_recording_settings",
       {{"settings", {{"audio_format", "MP3"}, {"max_recording_seconds", 10}}}},
       record(R"({"audio_format":"mp3","max_recording_seconds":30})"),
       {{"recording_audio_format", "mp3"}, {"recording_max_seconds", 30}},
       std::nullopt},
      {"length 1000, wav",
       "set_recording_settings",
       {{"settings", {{"audio_format", "wav"}, {"max_recording_seconds", 1000}}}},
       record(R"({"audio_format":"ogg","max_recording_seconds":600})"),
       {{"recording_audio_format", "ogg"}, {"recording_max_seconds", 600}},
       std::nullopt},
      {"a stored 300 reads as 600",
       "set_recording_settings",
       {{"settings", {{"audio_format", "ogg"}, {"max_recording_seconds", 300}}}},
       record(R"({"audio_format":"ogg","max_recording_seconds":600})"),
       {{"recording_max_seconds", 600}},
       std::nullopt},
      {"sync 0",
       "set_sync_settings",
       {{"settings", {{"enabled", true}, {"retention_days", 0}}}},
       record(R"({"enabled":true,"retention_days":1})"),
       {{"sync_enabled", true}, {"sync_retention_days", 1}},
       std::nullopt},
      {"sync 90",
       "set_sync_settings",
       {{"settings", {{"enabled", false}, {"retention_days", 90}}}},
       record(R"({"enabled":false,"retention_days":30})"),
       {{"sync_retention_days", 30}},
       std::nullopt},
      {"history off with a retention",
       "set_history_settings",
       {{"settings", {{"enabled", false}, {"save_audio", true}, {"retention_days", 1}}}},
       record(R"({"enabled":false,"save_audio":true,"retention_days":1})"),
       {{"history_enabled", false}, {"history_retention_days", 1}},
       shell::EventMessage{"history_updated", record(R"({"source":"settings"})")}},
      {"update channel",
       "set_update_settings",
       {{"settings", {{"channel", " BETA "}}}},
       record(R"({"channel":"beta"})"),
       {{"update_channel", "beta"}},
       std::nullopt},
      {"primary trigger profile",
       "set_primary_trigger_profile_id",
       {{"profileId", 7}},
       nullptr,
       {{"primary_trigger_profile_id", 7}},
       shell::EventMessage{"primary_trigger_profile_updated", record(R"({"profile_id":7})")}},
      {"primary trigger profile cleared",
       "set_primary_trigger_profile_id",
       Json::object(),
       nullptr,
       {{"primary_trigger_profile_id", nullptr}},
       shell::EventMessage{"primary_trigger_profile_updated", record(R"({"profile_id":null})")}},
      {"voice profile",
       "set_voice_profile",
       {{"profileId", 4}},
       nullptr,
       {{"voice_profile_id", 4}},
       std::nullopt},
      {"dictation default",
       "set_dictation_default_initialized",
       Json::object(),
       nullptr,
       {{"dictation_default_initialized", true}},
       std::nullopt},
      {"startup settings with launch at login",
       "set_startup_settings",
       {{"settings",
         {{"minimize_to_tray_on_launch", true},
          {"close_to_tray", false},
          {"badge_visibility", " Dictation "},
          {"launch_at_login", true}}}},
       record(R"({"minimize_to_tray_on_launch":true,"close_to_tray":false,"badge_visibility":"dictation",)"
              R"("launch_at_login":true})"),
       {{"start_minimized_to_tray", true}, {"close_to_tray", false}, {"badge_visibility", "dictation"}},
       shell::EventMessage{"window_prefs_changed",
                           record(R"({"minimize_to_tray_on_launch":true,"close_to_tray":false,)"
                                  R"("badge_visibility":"dictation","launch_at_login":true})")}},
  };
  // An old dictation the disabled history's retention must leave alone.
  history::test::raw_exec(*paths().history_db_path,
                          "INSERT INTO Transcriptions (stt_model_used, timestamp) VALUES ('m', "
                          "'2020-01-01 00:00:00')");
  (void)events();
  // The events that start-up and the setup above left behind were taken just before, so the first
  // row sees its own events alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.command, c.args);
    // A refused command ends the whole test, since later rows would run on a state they do not
    // expect.
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Compared as text to catch a changed member order; a command without a result must answer
    // null.
    EXPECT_EQ(answer.value.dump(), c.reply.dump());
    const Json file = stored();
    for (const auto& [key, value] : c.stored.items()) EXPECT_EQ(file[key], value) << key;
    // Hands over the events since the last call, so it must run once per row, even for a row that
    // expects none.
    const auto seen = events();
    if (c.event) {
      // Has to stop here on a mismatch, because the lines below index the first event.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].event, c.event->event);
      EXPECT_EQ(seen[0].payload.dump(), c.event->payload.dump()) << "members and their order";
    } else {
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(seen.empty()) << seen.front().event;
    }
  }
  // The history row asked for a retention of 1 day but with history disabled. Had the retention
  // run, the dictation from 2020 would be gone and the count would be 0.
  EXPECT_EQ(history::test::scalar(*paths().history_db_path, "SELECT COUNT(*) FROM Transcriptions"), "1");
  // The startup row is the one that asks for launch at login, so the registered program and its
  // argument come from there.
  EXPECT_EQ(run_value_->written,
            (ScriptedRunValue::Written{"Vellorand", "/opt/Vellorand/vellorand", {"--autostart"}}));
}

// Retention cannot run on a history file that is not a database: the settings still count, the page
// hears as usual, and the log says why old dictations stay.
TEST_F(SettingsCommands, HistorySettingsAreSavedAndAnnouncedWhenRetentionFails) {
  namespace fs = std::filesystem;
  const fs::path db = *paths().history_db_path;
  // The second spoiler works on what the first one left: it removes the garbage file and puts a
  // folder at the same path.
  const std::vector<std::pair<const char*, std::function<void()>>> spoilers = {
      {"a file of garbage",
       [&] { std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(4096, 'z'); }},
      {"a folder",
       [&] {
         fs::remove(db);
         fs::create_directories(db);
       }},
  };
  // Goes up by one each round, 7 then 8, so a number left in the store by the first round cannot
  // pass for a save in the second.
  std::uint32_t days = 7;
  (void)events();
  for (const auto& [name, spoil] : spoilers) {
    SCOPED_TRACE(name);
    spoil();
    // Created after the spoiler and anew for each round, so the warning found below belongs to
    // this command.
    history::test::LogCapture log;
    const auto answer =
        call("set_history_settings",
             {{"settings", {{"enabled", true}, {"save_audio", false}, {"retention_days", days}}}});
    // The failed retention must not turn into a failed command, as the settings themselves were
    // saved.
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(),
              R"({"enabled":true,"save_audio":false,"retention_days":)" + std::to_string(days) + "}");
    EXPECT_EQ(stored()["history_retention_days"], days);
    EXPECT_EQ(stored()["history_enabled"], true);
    const auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, "history_updated");
    EXPECT_EQ(seen[0].payload.dump(), R"({"source":"settings"})");
    // Just the fixed start of the warning is checked; the reason that follows is left open.
    EXPECT_NE(log.text().find("[WARN][app_lib::commands] Failed to apply history retention: "),
              std::string::npos)
        << log.text();
    days += 1;
  }
}

TEST_F(SettingsCommands, ProfileReadersGiveOnlyNonNegativeIntegers) {
  EXPECT_TRUE(call("get_voice_profile").value.is_null());
  // The writer stores the number as given, even a negative one. It is the reader that treats -5 as
  // no profile, so the file and the answer differ on purpose.
  ASSERT_TRUE(call("set_voice_profile", {{"profileId", -5}}).ok);
  EXPECT_EQ(stored()["voice_profile_id"], -5);
  EXPECT_TRUE(call("get_voice_profile").value.is_null());
  ASSERT_TRUE(call("set_voice_profile", {{"profileId", 12}}).ok);
  EXPECT_EQ(call("get_voice_profile").value, 12);
  ASSERT_TRUE(call("set_primary_trigger_profile_id", {{"profileId", 3}}).ok);
  EXPECT_EQ(call("get_primary_trigger_profile_id").value, 3);
}

TEST_F(SettingsCommands, AConfigWithoutDeviceIdKeepsTheStoredOneButTheClientSendsNone) {
  const auto before = stored()["device_id"];
  ASSERT_TRUE(before.is_string()) << "set-up stores a device id";
  // The health check needs an answer from the fake service; the headers of that request then show
  // how the client was built.
  service_.route("GET", "/health", fake_service::Reply::json({{"status", "ok"}}));

  // With an id, the client sends it.
  ASSERT_TRUE(
      call("set_backend_config",
           {{"config", {{"base_url", service_.base_url()}, {"api_key", "k1"}, {"device_id", "dev-7"}}}})
          .ok);
  ASSERT_TRUE(call("backend_health_check").ok);
  // The id has to show up in two places, in the request the client sends and in the store.
  EXPECT_EQ(service_.last_request().header("x-device-id"), "dev-7");
  EXPECT_EQ(stored()["device_id"], "dev-7");

  // The same address with a new key and no device id. The store and the client part ways here: the
  // file goes on holding dev-7, while the new client sends no id header.
  ASSERT_TRUE(
      call("set_backend_config", {{"config", {{"base_url", service_.base_url()}, {"api_key", "k2"}}}}).ok);
  EXPECT_EQ(stored()["device_id"], "dev-7") << "the store keeps its id";
  EXPECT_EQ(stored()["api_key_present"], true);
  ASSERT_TRUE(call("backend_health_check").ok);
  EXPECT_EQ(service_.last_request().header("x-device-id"), std::nullopt);
  // Seeing k2 proves that the client was built again from the second config, so the missing id
  // header is not left over from an older client.
  EXPECT_EQ(service_.last_request().header("x-api-key"), "k2");
}

TEST_F(SettingsCommands, LaunchAtLoginRefusalsAndFailuresStillSaveAndAnnounce) {
  // The request asks for launch at login, and the first two attempts below cannot grant it.
  const Json request = {{"settings",
                         {{"minimize_to_tray_on_launch", true},
                          {"close_to_tray", true},
                          {"badge_visibility", "always"},
                          {"launch_at_login", true}}}};
  // Differs from the request in its last member: the event tells the state that was reached, so
  // launch_at_login is false after a refusal, while the other settings appear as saved.
  const OrderedJson announced = OrderedJson::parse(
      R"({"minimize_to_tray_on_launch":true,"close_to_tray":true,"badge_visibility":"always",)"
      R"("launch_at_login":false})");
  (void)events();

  // Development mode refuses before anything is registered, yet the remaining settings are already
  // in the store when the error comes back.
  identity_.dev = true;
  auto refused = call("set_startup_settings", request);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "launch at login is disabled in development mode");
  EXPECT_EQ(stored()["start_minimized_to_tray"], true);
  // Nothing may have been handed to the Run value, not even a registration that is undone later.
  EXPECT_FALSE(run_value_->written.has_value());
  auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "window_prefs_changed");
  EXPECT_EQ(seen[0].payload.dump(), announced.dump());

  identity_.dev = false;
  // Outside development mode the registration is tried and fails; the message carries the system's
  // code, 5 for access denied.
  run_value_->set_error = platform::os_error(platform::kErrorAccessDenied);
  auto failed = call("set_startup_settings", request);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "autostart registration failed (5)");
  // The failure is still announced exactly once, as the event of the refused call was already
  // taken above.
  EXPECT_EQ(events().size(), 1u);

  // Turning it off removes an existing value; "not found" is no failure, another code is.
  run_value_->present = true;
  // A copy that differs in one member, so the calls below take the removal path instead of
  // registering.
  Json off = request;
  off["settings"]["launch_at_login"] = false;
  run_value_->remove_error = platform::os_error(platform::kErrorFileNotFound);
  EXPECT_TRUE(call("set_startup_settings", off).ok);
  run_value_->remove_error = platform::os_error(platform::kErrorAccessDenied);
  auto removal = call("set_startup_settings", off);
  // Unlike file-not-found, access denied means the value may still be there, so the command has to
  // report it.
  EXPECT_EQ(removal.value, "autostart removal failed (5)");
  // Both calls tried to remove the value, so the first success came from accepting not-found and
  // not from skipping the attempt.
  EXPECT_EQ(run_value_->removals, 2);

  // The record is read strictly: every member is required.
  auto partial = call("set_startup_settings", {{"settings", {{"minimize_to_tray_on_launch", true}}}});
  EXPECT_FALSE(partial.ok);
  // Looks just for the record's name in the error, leaving open which of the missing members is
  // named first.
  EXPECT_NE(partial.value.get<std::string>().find("StartupSettings"), std::string::npos) << partial.value;
}

}  // namespace
}  // namespace vellorand::testing
