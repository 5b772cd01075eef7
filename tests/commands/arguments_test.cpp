#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "support/call.h"

namespace vellorand {
namespace {

using commands::CommandArgs;
using commands::CommandContext;
using commands::CommandResult;
using commands::Dispatcher;
using json::Json;
using json::OrderedJson;
using testing::call;

// Replies with every argument it read, so a test sees the reading itself.
CommandResult echo(const CommandContext& ctx, const CommandArgs& args) {
  OrderedJson out = OrderedJson::object();
  for (const auto& arg : commands::find_command(ctx.command)->args) {
    const std::string key(arg.key);
    if (!args.has(key)) {
      out[key] = nullptr;
      continue;
    }
    switch (arg.type) {
      case commands::ArgType::String:
        out[key] = args.string(key);
        break;
      case commands::ArgType::Bool:
        out[key] = args.boolean(key);
        break;
      case commands::ArgType::I64:
        out[key] = args.i64(key);
        break;
      case commands::ArgType::U64:
        out[key] = args.u64(key);
        break;
      case commands::ArgType::U32:
        out[key] = args.u32(key);
        break;
      case commands::ArgType::U16:
        out[key] = args.u16(key);
        break;
      case commands::ArgType::Strings:
        out[key] = args.strings(key);
        break;
      case commands::ArgType::I64s:
        out[key] = args.i64s(key);
        break;
      case commands::ArgType::StringMap:
        out[key] = args.string_map(key);
        break;
      case commands::ArgType::ProfileIdMap: {
        OrderedJson m = OrderedJson::object();
        for (const auto& [k, v] : args.profile_id_map(key)) m[k] = v ? OrderedJson(*v) : OrderedJson(nullptr);
        out[key] = m;
        break;
      }
      case commands::ArgType::Record:
        out[key] = "record";
        break;
    }
  }
  return out;
}

struct History {
  bool enabled;
  bool save_audio;
  std::optional<std::uint32_t> retention_days;
};

class DispatcherArgumentsTest : public ::testing::Test {
 protected:
  DispatcherArgumentsTest() : shell(testing::quiet_shell()), dispatcher(shell, tasks) {
    shell.set_invoke_handler([this](shell::Invocation& inv) { return dispatcher.invoke(inv); });
    dispatcher.register_record<History>("HistorySettings", [](const Json& value) {
      json::RecordReader r(value, "HistorySettings", {"enabled", "save_audio", "retention_days"});
      return History{r.required<bool>("enabled"), r.required<bool>("save_audio"),
                     r.optional<std::uint32_t>("retention_days")};
    });
    dispatcher.register_record<Json>("HistoryFilters", [](const Json& value) {
      json::RecordReader r(value, "HistoryFilters", {"limit"});
      return Json(r.optional<std::uint32_t>("limit").value_or(50));
    });
    for (const char* name :
         {"set_badge_visible", "mock_speechmike_press", "start_audio_capture", "compose_report_email",
          "clipboard_copy_rich", "backend_delete_instruction_template", "backend_delete_dictation_macro",
          "backend_update_dictation_macro", "backend_transcribe_file", "backend_run_text_action",
          "history_delete_records", "configure_speechmike_actions", "set_double_tap_profile_map",
          "set_primary_trigger_profile_id", "get_platform_capabilities", "history_list"}) {
      EXPECT_TRUE(dispatcher.register_command(name, echo).ok()) << name;
    }
  }

  TaskRuntime tasks{TaskRuntime::default_sizes()};
  shell::HeadlessShell shell;
  Dispatcher dispatcher;
};

std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

TEST_F(DispatcherArgumentsTest, ArgumentErrorsRejectTheCallWithTheWrappedReaderMessage) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"set_badge_visible", Json::object(),
       invalid("visible", "set_badge_visible", "command set_badge_visible missing required key visible")},
      {"set_badge_visible",
       {{"visible", "yes"}},
       invalid("visible", "set_badge_visible", "invalid type: string \"yes\", expected a boolean")},
      {"set_badge_visible",
       {{"visible", nullptr}},
       invalid("visible", "set_badge_visible", "invalid type: null, expected a boolean")},
      {"mock_speechmike_press",
       {{"mask", 65536}},
       invalid("mask", "mock_speechmike_press", "invalid value: integer `65536`, expected u16")},
      {"mock_speechmike_press",
       {{"mask", -1}},
       invalid("mask", "mock_speechmike_press", "invalid value: integer `-1`, expected u16")},
      {"start_audio_capture",
       {{"sampleRate", 4294967296LL}, {"channels", 1}},
       invalid("sampleRate", "start_audio_capture", "invalid value: integer `4294967296`, expected u32")},
      {"backend_delete_instruction_template",
       {{"templateId", -7}},
       invalid("templateId", "backend_delete_instruction_template",
               "invalid value: integer `-7`, expected u64")},
      {"backend_delete_instruction_template",
       {{"templateId", 3.5}},
       invalid("templateId", "backend_delete_instruction_template",
               "invalid type: floating point `3.5`, expected u64")},
      {"backend_delete_instruction_template",
       {{"templateId", 42.0}},
       invalid("templateId", "backend_delete_instruction_template",
               "invalid type: floating point `42.0`, expected u64")},
      {"backend_delete_instruction_template",
       {{"templateId", "42"}},
       invalid("templateId", "backend_delete_instruction_template",
               "invalid type: string \"42\", expected u64")},
      {"backend_delete_dictation_macro",
       {{"macroId", 9223372036854775808ULL}},
       invalid("macroId", "backend_delete_dictation_macro",
               "invalid value: integer `9223372036854775808`, expected i64")},
      {"backend_transcribe_file",
       {{"filePath", "a.ogg"}, {"profileId", -1}},
       invalid("profileId", "backend_transcribe_file", "invalid value: integer `-1`, expected u64")},
      {"backend_run_text_action",
       {{"profileId", 2.0}, {"text", "x"}},
       invalid("profileId", "backend_run_text_action", "invalid type: floating point `2.0`, expected u64")},
      {"backend_update_dictation_macro",
       {{"macroId", 1}, {"triggers", {"a", 1}}},
       invalid("triggers", "backend_update_dictation_macro", "invalid type: integer `1`, expected a string")},
      {"history_delete_records",
       {{"ids", {1, "2"}}, {"confirmed", true}},
       invalid("ids", "history_delete_records", "invalid type: string \"2\", expected i64")},
      {"compose_report_email",
       {{"plainText", "body"}},
       invalid("subject", "compose_report_email",
               "command compose_report_email missing required key subject")},
      // A snake_case key is a different key.
      {"clipboard_copy_rich",
       {{"plain_text", "a"}, {"html", "<b>a</b>"}},
       invalid("plainText", "clipboard_copy_rich",
               "command clipboard_copy_rich missing required key plainText")},
      {"configure_speechmike_actions",
       {{"mapping", {{"record", 5}}}},
       invalid("mapping", "configure_speechmike_actions", "invalid type: integer `5`, expected a string")},
      {"set_double_tap_profile_map",
       {{"mapping", {{"ctrl", -12}}}},
       invalid("mapping", "set_double_tap_profile_map", "invalid value: integer `-12`, expected u64")},
      {"history_list",
       {{"filters", {{"limit", "ten"}}}},
       invalid("filters", "history_list", "HistoryFilters: invalid type: string \"ten\", expected u32")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = call(shell, c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, OrderedJson(c.error));
  }
}

TEST_F(DispatcherArgumentsTest, ValuesAtTheEdgesOfTheirTypesAreAccepted) {
  struct Case {
    std::string command;
    Json args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"backend_delete_instruction_template",
       {{"templateId", 18446744073709551615ULL}},
       R"({"templateId":18446744073709551615})"},
      {"backend_delete_instruction_template", {{"templateId", 0}}, R"({"templateId":0})"},
      {"backend_delete_dictation_macro", {{"macroId", -7}}, R"({"macroId":-7})"},
      {"mock_speechmike_press", {{"mask", 65535}}, R"({"mask":65535})"},
      {"start_audio_capture",
       {{"sampleRate", 4294967295LL}, {"channels", 0}},
       R"({"sampleRate":4294967295,"channels":0})"},
      {"backend_run_text_action",
       {{"profileId", 18446744073709551615ULL}, {"text", ""}},
       R"({"profileId":18446744073709551615,"text":""})"},
      // Optional keys: missing and null both read as none; extra keys are ignored.
      {"compose_report_email",
       {{"subject", "s"}, {"plainText", "p"}, {"extra", 1}},
       R"({"subject":"s","plainText":"p","htmlBody":null})"},
      {"backend_transcribe_file",
       {{"filePath", "a.ogg"}, {"filename", nullptr}},
       R"({"filePath":"a.ogg","filename":null,"profileId":null})"},
      {"set_primary_trigger_profile_id", Json::object(), R"({"profileId":null})"},
      {"history_list", Json::object(), R"({"filters":null})"},
      {"set_double_tap_profile_map",
       {{"mapping", {{"ctrl", 12}, {"alt", nullptr}}}},
       R"({"mapping":{"alt":null,"ctrl":12}})"},
      {"history_delete_records",
       {{"ids", Json::array()}, {"confirmed", false}},
       R"({"ids":[],"confirmed":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = call(shell, c.command, c.args);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(json::to_text(answer.value), c.reply);
  }
}

TEST_F(DispatcherArgumentsTest, BytesPayloadIsRejectedForCommandsWithArgumentsOnly) {
  auto rejected = call(shell, "set_badge_visible", shell::Bytes{1, 2, 3});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.value,
            OrderedJson(
                invalid("visible", "set_badge_visible",
                        "command set_badge_visible expected a value for key visible but the IPC call used a "
                        "bytes payload")));
  auto optional_only = call(shell, "set_primary_trigger_profile_id", shell::Bytes{});
  EXPECT_FALSE(optional_only.ok);

  auto accepted = call(shell, "get_platform_capabilities", shell::Bytes{});
  EXPECT_TRUE(accepted.ok);
}

TEST_F(DispatcherArgumentsTest, ArgumentsThatAreNotAnObjectCountAsMissing) {
  auto answer = call(shell, "set_badge_visible", Json::array({true}));
  EXPECT_EQ(answer.value, OrderedJson(invalid("visible", "set_badge_visible",
                                              "command set_badge_visible missing required key visible")));
}

TEST_F(DispatcherArgumentsTest, RecordArgumentsGoThroughTheirRegisteredReader) {
  ASSERT_TRUE(dispatcher
                  .register_command("set_history_settings",
                                    [](const CommandContext&, const CommandArgs& args) -> CommandResult {
                                      const auto& s = args.record<History>("settings");
                                      return OrderedJson{
                                          {"enabled", s.enabled},
                                          {"save_audio", s.save_audio},
                                          {"retention_days", s.retention_days ? OrderedJson(*s.retention_days)
                                                                              : OrderedJson(nullptr)}};
                                    })
                  .ok());
  auto ok =
      call(shell, "set_history_settings", Json{{"settings", {{"enabled", false}, {"save_audio", true}}}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(json::to_text(ok.value), R"({"enabled":false,"save_audio":true,"retention_days":null})");

  auto as_array = call(shell, "set_history_settings", Json{{"settings", {true, false, 7}}});
  EXPECT_EQ(json::to_text(as_array.value), R"({"enabled":true,"save_audio":false,"retention_days":7})");

  auto missing = call(shell, "set_history_settings", Json{{"settings", {{"save_audio", true}}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, OrderedJson(invalid("settings", "set_history_settings",
                                               "HistorySettings: missing field `enabled`")));
}

TEST_F(DispatcherArgumentsTest, UnknownNamesAndNamesWithoutBodyAreNotFound) {
  const std::vector<std::string> names = {"nope", "Set_Badge_Visible", "set_badge_visible ", "badge_reload"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto answer = call(shell, name, Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, OrderedJson("Command " + name + " not found"));
  }
}

TEST_F(DispatcherArgumentsTest, BodyErrorsAndFaultsBecomeTheRejection) {
  ASSERT_TRUE(dispatcher
                  .register_command("badge_reload",
                                    [](const CommandContext&, const CommandArgs&) -> CommandResult {
                                      return Err{"badge window is unavailable"};
                                    })
                  .ok());
  ASSERT_TRUE(dispatcher
                  .register_command("badge_center",
                                    [](const CommandContext&, const CommandArgs& args) -> CommandResult {
                                      return OrderedJson(args.string("notAnArgument"));
                                    })
                  .ok());
  EXPECT_EQ(call(shell, "badge_reload", Json::object()).value, OrderedJson("badge window is unavailable"));
  auto fault = call(shell, "badge_center", Json::object());
  EXPECT_FALSE(fault.ok);
  EXPECT_EQ(fault.value,
            OrderedJson("command badge_center has no argument notAnArgument of the requested type"));
}

struct AppStateStandIn {
  int marker = 0;
};

TEST_F(DispatcherArgumentsTest, StateIsCheckedBeforeArgumentsAndFirstRegistrationWins) {
  ASSERT_TRUE(
      dispatcher
          .register_command(
              "set_recording_state",
              [](const CommandContext& ctx, const CommandArgs& args) -> CommandResult {
                auto state = ctx.state<AppStateStandIn>();
                if (!state.ok()) return Err{state.error()};
                return OrderedJson{{"marker", state.value()->marker}, {"value", args.string("value")}};
              },
              {commands::needs_state<AppStateStandIn>()})
          .ok());
  const std::string not_managed =
      "state not managed for field `state` on command `set_recording_state`. You must call `.manage()` "
      "before using "
      "this command";
  EXPECT_EQ(call(shell, "set_recording_state", Json::object()).value, OrderedJson(not_managed));

  EXPECT_TRUE(shell.manage(std::make_shared<AppStateStandIn>(AppStateStandIn{1})));
  EXPECT_FALSE(shell.manage(std::make_shared<AppStateStandIn>(AppStateStandIn{2})));
  auto answer = call(shell, "set_recording_state", Json{{"value", "recording"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(json::to_text(answer.value), R"({"marker":1,"value":"recording"})");
}

TEST_F(DispatcherArgumentsTest, RegistrationChecksTheTable) {
  auto unknown = dispatcher.register_command("not_a_command", echo);
  EXPECT_FALSE(unknown.ok());
  auto twice = dispatcher.register_command("set_badge_visible", echo);
  EXPECT_FALSE(twice.ok());
  // A record argument needs its reader first.
  EXPECT_EQ(dispatcher.register_command("set_backend_config", echo).error(),
            "command set_backend_config needs the reader of record BackendConfig");
  EXPECT_FALSE(dispatcher.has_body("set_backend_config"));
}

}  // namespace
}  // namespace vellorand
