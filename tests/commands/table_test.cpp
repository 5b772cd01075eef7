#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/command_table.h"

namespace vellorand::commands {
namespace {

TEST(CommandTable, HoldsTheProgramsCommandsOnceEachWithTheirKinds) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 123u);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& spec : table) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    if (spec.kind == CommandKind::Sync) ++sync;
    std::set<std::string_view> keys;
    for (const auto& arg : spec.args) {
      EXPECT_TRUE(keys.insert(arg.key).second) << spec.name << " " << arg.key;
      EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << "wire keys are camelCase: " << arg.key;
      EXPECT_EQ(arg.type == ArgType::Record, !arg.record.empty()) << spec.name;
    }
  }
  EXPECT_EQ(sync, 75u);
  EXPECT_EQ(table.size() - sync, 48u);
  EXPECT_EQ(table.front().name, "configure_speechmike_actions");
  EXPECT_EQ(table.back().name, "set_badge_visible");
}

TEST(CommandTable, IdentifierTypesFollowTheServiceCommands) {
  struct Case {
    std::string_view command;
    std::string_view key;
    ArgType type;
    bool optional;
  };
  const Case cases[] = {
      {"backend_update_instruction_template", "templateId", ArgType::U64, false},
      {"backend_delete_instruction_template", "templateId", ArgType::U64, false},
      {"backend_update_dictation_macro", "macroId", ArgType::I64, false},
      {"backend_delete_dictation_macro", "macroId", ArgType::I64, false},
      {"backend_transcribe_file", "profileId", ArgType::U64, true},
      {"backend_run_text_action", "profileId", ArgType::U64, false},
      {"toggle_voice_transcription_for_profile", "profileId", ArgType::U64, false},
      {"mock_speechmike_press", "mask", ArgType::U16, false},
      {"history_list", "filters", ArgType::Record, true},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    const ArgSpec* found = nullptr;
    for (const auto& arg : spec->args) {
      if (arg.key == c.key) found = &arg;
    }
    ASSERT_NE(found, nullptr) << c.command;
    EXPECT_EQ(found->type, c.type) << c.command;
    EXPECT_EQ(found->optional, c.optional) << c.command;
  }
}

TEST(CommandTable, LookupIsExact) {
  EXPECT_NE(find_command("set_badge_visible"), nullptr);
  EXPECT_EQ(find_command("SET_BADGE_VISIBLE"), nullptr);
  EXPECT_EQ(find_command(" set_badge_visible"), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
}

}  // namespace
}  // namespace vellorand::commands
