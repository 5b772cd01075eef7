// The system commands: links, folders and recordings handed to the opener (requests recorded, outcomes
// scripted), the advanced-settings switch, the content cache scope and the platform capabilities.
#include "system/system_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history/history_test_util.h"
#include "support/app_commands.h"

namespace vellorand::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using json::OrderedJson;
using Kind = platform::sim::SimOpener::Kind;
using Request = platform::sim::SimOpener::Request;

// Adds nothing to AppCommands and only names the suite; the members the tests use without
// declaring them, such as call and opener_, are inherited.
class SystemCommands : public AppCommands {};

// Runs each link against a scripted opener and checks two things: the page's answer, and whether a
// request reached the opener. A refused link must leave no request, while a failed launch still
// leaves one.
TEST_F(SystemCommands, OpenExternalUrlHandsOverOnlyHttpLinksAndJudgesTheExitCode) {
  struct Case {
    const char* name;
    std::string url;
    // What the opener reports: an exit code, no code while the process still runs, or an error
    // when it could not start.
    platform::OsResult<platform::OpenOutcome> outcome;
    Json reply;  // null when opened
    // The exact text the opener must receive, or none when the link is refused before it gets
    // there.
    std::optional<std::string> handed_over;
  };
  // The first case shows that only the blanks around the link go: the upper-case scheme and host
  // are handed over as typed. The blank case includes a no-break space, so trimming must cover
  // more than ASCII. In the refused cases the scripted outcome is a success, so their error can
  // only come from the check on the link.
  const std::vector<Case> cases = {
      {"padded upper-case scheme", "  HTTPS://Example.org/Path?q=A  ", platform::OpenOutcome{0}, nullptr,
       "HTTPS://Example.org/Path?q=A"},
      {"plain http", "http://x", platform::OpenOutcome{0}, nullptr, "http://x"},
      {"still running counts as opened", "https://y", platform::OpenOutcome{std::nullopt}, nullptr,
       "https://y"},
      {"mailto", "mailto:someone@example.org", platform::OpenOutcome{0}, "Only http/https URLs are allowed",
       std::nullopt},
      {"blanks", " \u00a0 ", platform::OpenOutcome{0}, "URL is empty", std::nullopt},
      {"non-zero exit", "https://z", platform::OpenOutcome{4},
       "Failed to open URL (exit status: exit code: 4)", "https://z"},
      {"cannot start", "https://z", platform::os_error(platform::kErrorFileNotFound),
       "Failed to launch URL: " + platform::os_error_text(platform::kErrorFileNotFound), "https://z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opener_->answer_with(c.outcome);
    // Requests pile up over the loop, so each case compares with the count before its own call.
    const auto before = opener_->requests().size();
    const auto answer = call("open_external_url", {{"url", c.url}});
    // A null reply stands for success; otherwise the reply is the error text.
    EXPECT_EQ(answer.ok, c.reply.is_null());
    EXPECT_EQ(answer.value, c.reply);
    const auto requests = opener_->requests();
    if (c.handed_over) {
      // ASSERT, because back() on an empty list would be undefined.
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back(), (Request{Kind::Url, *c.handed_over}));
    } else {
      EXPECT_EQ(requests.size(), before);
    }
  }
}

// Checks that a missing or empty path is answered with its own message and never reaches the
// opener, which the full request list at the end proves.
TEST_F(SystemCommands, LogFolderAndRevealCheckThePathBeforeOpening) {
  const std::string log_dir = *paths().log_dir;
  // The folder may already exist from the set-up, so it is removed first to get the missing-folder
  // answer.
  fs::remove_all(log_dir);
  EXPECT_EQ(call("open_log_folder").value, "The client log directory does not exist: " + log_dir);
  fs::create_directories(log_dir);
  EXPECT_TRUE(call("open_log_folder").ok);

  EXPECT_EQ(call("reveal_in_file_manager", {{"path", "  "}}).value, "Path is empty");
  EXPECT_EQ(call("reveal_in_file_manager", {{"path", log_dir + "/missing.txt"}}).value,
            "Path does not exist");
  const auto file = registry_->folder().write("data/report.zip", "zip");
  // The blanks around the path must be trimmed before the existence check, or this real file would
  // count as missing.
  std::string padded = " ";
  padded += file.string();
  padded += " ";
  EXPECT_TRUE(call("reveal_in_file_manager", {{"path", padded}}).ok);
  // The scripted outcome stays in force until it is replaced, so it serves both the reveal below
  // and the folder call after it.
  opener_->answer_with(platform::OpenOutcome{2});
  EXPECT_EQ(call("reveal_in_file_manager", {{"path", file.string()}}).value,
            "Failed to open file manager (exit status: exit code: 2)");
  EXPECT_EQ(call("open_log_folder").value, "Failed to open client log directory (exit status: exit code: 2)");

  // Four requests from seven calls: the three refused ones are absent, the two that ended with
  // code 2 are present, and the padded path arrives trimmed.
  EXPECT_EQ(opener_->requests(), (std::vector<Request>{{Kind::Folder, log_dir},
                                                       {Kind::Reveal, file.string()},
                                                       {Kind::Reveal, file.string()},
                                                       {Kind::Folder, log_dir}}));
}

// A file is opened only when the history database lists it; being on disk, even below the data
// folder, is not enough.
TEST_F(SystemCommands, HistoryOpenAudioOpensOnlyRecordingsOfTheHistory) {
  const auto recording = registry_->folder().write("data/audio_records/take.ogg", "OggS");
  // This file exists, so its refusal cannot be put down to a missing file.
  const auto stranger = registry_->folder().write("data/other.ogg", "OggS");
  // The row goes straight into the database, and its file_path must equal the path the page sends.
  history::test::raw_exec(
      *paths().history_db_path,
      "INSERT INTO AudioRecordings (file_path, timestamp_start, duration_seconds) VALUES ('" +
          recording.string() + "', '2024-03-10 08:00:00', 1)");

  EXPECT_EQ(call("history_open_audio", {{"path", "   "}}).value, "audio path empty");
  const auto refused = call("history_open_audio", {{"path", stranger.string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "audio path is not a recording of the history: " + stranger.string());
  const auto opened = call("history_open_audio", {{"path", recording.string()}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_TRUE(opened.value.is_null());
  // A single request: neither the blank path nor the unlisted file was handed over.
  EXPECT_EQ(opener_->requests(), (std::vector<Request>{{Kind::File, recording.string()}}));

  // The opener's own error text reaches the page without a prefix, unlike the failures of
  // open_external_url.
  opener_->answer_with(platform::os_error(platform::kErrorAccessDenied));
  EXPECT_EQ(call("history_open_audio", {{"path", recording.string()}}).value,
            platform::os_error_text(platform::kErrorAccessDenied));
}

// The commands stay registered while args_ changes between calls, so a value read once at
// registration would fail the later cases.
TEST_F(SystemCommands, AdvancedSettingsFollowTheLastDecidingArgumentReadAtEachCall) {
  struct Case {
    std::vector<std::string> args;
    bool enabled;
  };
  // A later argument overrides an earlier one, so "--advanced-settings" followed by
  // "--show-advanced-settings=off" gives false. An unknown value such as "maybe" decides nothing:
  // it keeps an earlier true, and alone it leaves the default false. Blanks and letter case are
  // ignored, but a longer name such as "--advanced-settings-extra" does not match.
  const std::vector<Case> cases = {
      {{"vellorand"}, false},
      {{"vellorand", "--advanced-settings"}, true},
      {{"vellorand", "--advanced-settings", "--show-advanced-settings=off"}, false},
      {{"vellorand", " --ADVANCED-SETTINGS=Yes "}, true},
      {{"vellorand", "--advanced-settings", "--advanced-settings=maybe"}, true},
      {{"vellorand", "--advanced-settings=maybe"}, false},
      {{"vellorand", "--advanced-settings-extra"}, false},
      {{"--advanced-settings"}, false},  // the program path is never an option
      {{"vellorand", "--show-advanced-settings=0", "--show-advanced-settings=1"}, true},
  };
  for (const auto& c : cases) {
    args_ = c.args;
    EXPECT_EQ(call("is_advanced_settings_enabled").value, c.enabled) << json::Json(c.args).dump();
  }
}

// Pins the digest to fixed values, so a change in the hashed bytes shows up here. The zero bytes
// keep the parts apart: without them "ab" with "c" and "a" with "bc" would hash alike.
TEST(ContentCacheScope, HashesUrlKeyAndDeviceWithZeroBytesBetween) {
  struct Case {
    std::optional<std::string> device_id;
    const char* digest;  // sha256 of "https://a\0k\0" and of "https://a\0k\0d"
  };
  const std::vector<Case> cases = {
      {std::nullopt, "6cc6c53cafd2412017def6516a9b96595b4009bf90f886249a0dc8cf59f7e9c5"},
      {"d", "0b478d7206aed4dcd03f1c52bc706d394af2ced80363f0a31aae86a65169d09e"},
  };
  for (const auto& c : cases) {
    // The address is given with a final slash but hashed without it. An absent device adds no
    // text, yet the zero byte after the key remains.
    const auto client = backend::BackendClient::create("https://a/", "k")
                            .with_device(c.device_id, std::nullopt, std::nullopt);
    EXPECT_EQ(system::content_cache_scope(client), c.digest);
  }
}

// Replacing the client's key through set_backend_config must change the scope at the next call, so
// the scope cannot be kept from the first one.
TEST_F(SystemCommands, CacheScopeFollowsTheInstalledClient) {
  const auto first = call("backend_content_cache_scope");
  ASSERT_TRUE(first.ok) << first.value;
  ASSERT_TRUE(
      call("set_backend_config", {{"config", {{"base_url", service_.base_url()}, {"api_key", "other"}}}}).ok);
  const auto second = call("backend_content_cache_scope");
  // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
  EXPECT_EQ(second.value.get<std::string>().size(), 64u);
  EXPECT_NE(first.value, second.value);
}

// Fixes the whole capabilities answer, and checks that the permission commands simply answer true
// on this platform.
TEST_F(SystemCommands, CapabilitiesAndPermissionsOfAWindowsMachine) {
  const auto capabilities = call("get_platform_capabilities", Json());
  ASSERT_TRUE(capabilities.ok) << capabilities.value;
  // Compares text, so the order of the members counts as well as their values. Parsing and dumping
  // the expected text gives both sides the same formatting, and the storage mode is asked from its
  // own command instead of being fixed here.
  EXPECT_EQ(
      capabilities.value.dump(),
      OrderedJson::parse(
          R"({"platform":"windows","api_key_storage_mode":")" +
          call("get_api_key_storage_mode").value.get<std::string>() +
          R"(","supports_global_hotkeys":true,"supports_modifier_double_tap":true,)"
          R"("supports_text_injection":true,"supports_speechmike":true,)"
          R"("supported_double_tap_keys":["ctrl","alt","shift"],"requires_accessibility_permission":false,)"
          R"("requires_input_monitoring_permission":false,"requires_microphone_permission":false,)"
          R"("accessibility_permission_granted":true,"input_monitoring_permission_granted":true,)"
          R"("microphone_permission_granted":true,"microphone_permission_status":"authorized"})")
          .dump());
  for (const char* command : {"open_accessibility_settings", "open_microphone_settings",
                              "request_microphone_permission", "request_input_monitoring_permission"}) {
    EXPECT_EQ(call(command).value, true) << command;
  }
}

}  // namespace
}  // namespace vellorand::testing
