// The Preferences page writes the setting groups' defaults and bounds again, to show a form before the
// back-end answers and to refuse a value before sending it. The two copies must say the same, or the page
// shows one default and the program keeps another, or refuses a value the program would take.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/json_io.h"
#include "settings/setting_groups.h"
#include "support/source_dir.h"

namespace vellorand::settings {
namespace {

// An unreadable file gives empty text, not an error, so the tests have to notice that nothing was
// found.
std::string settings_model() {
  std::ifstream in(std::string(vellorand::testing::source_dir()) +
                   "/../frontend/src/main/preferences/settingsModel.ts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `export const NAME: Type = { key: 'text', other: 12 };` → that object as JSON.
json::Json object_literal(const std::string& source, const std::string& name) {
  const auto at = source.find("export const " + name + ":");
  // Becomes JSON null, which equals no settings object, so the comparison fails under the group's
  // name.
  if (at == std::string::npos) return nullptr;
  const auto open = source.find('{', at);
  // The first closing brace ends the literal, so the object must be flat and hold no brace inside
  // a string.
  const auto close = source.find('}', open);
  std::string literal = source.substr(open, close - open + 1);
  // Turns the TypeScript literal into strict JSON: { a: 'x', b: 12, } becomes { "a": "x", "b": 12}
  // once names are quoted, single quotes replaced and the trailing comma dropped.
  literal = std::regex_replace(literal, std::regex(R"(([A-Za-z_]\w*)\s*:)"), "\"$1\":");
  literal = std::regex_replace(literal, std::regex("'([^']*)'"), "\"$1\"");
  literal = std::regex_replace(literal, std::regex(R"(,\s*\})"), "}");
  return json::parse_strict(literal);
}

// `const NAME = 30;` → 30.
std::uint64_t number_constant(const std::string& source, const std::string& name) {
  std::smatch match;
  // Takes plain digits directly before the semicolon; 30_000 or a product would not match.
  const std::regex pattern("const " + name + R"(\s*=\s*(\d+)\s*;)");
  if (!std::regex_search(source, match, pattern)) {
    ADD_FAILURE() << name << " not found in settingsModel.ts";
    return 0;
  }
  return std::stoull(match[1].str());
}

TEST(PageSettingDefaults, EachGroupsDefaultsMatchTheProgramsOwn) {
  const auto source = settings_model();
  ASSERT_FALSE(source.empty()) << "settingsModel.ts not read";
  const std::pair<std::string, json::OrderedJson> groups[] = {
      {"HISTORY_DEFAULTS", to_json(HistorySettings{})},
      {"SYNC_DEFAULTS", to_json(SyncSettings{})},
      {"STARTUP_DEFAULTS", to_json(StartupSettings{})},
      {"RECORDING_DEFAULTS", to_json(RecordingSettings{})},
      {"ADVANCED_DEFAULTS", to_json(AdvancedSettings{})},
  };
  for (const auto& [name, program] : groups) {
    // Dumping and parsing again gives both sides the same JSON type.
    EXPECT_EQ(object_literal(source, name), json::Json::parse(program.dump())) << name;
  }
}

TEST(PageSettingDefaults, BoundsTheProgramApplies) {
  const auto source = settings_model();
  struct Bound {
    const char* low;
    const char* high;
    // A plain function pointer is enough because the lambda below captures nothing; it fits the
    // retention function to this signature.
    std::uint64_t (*apply)(std::uint64_t);
  };
  const Bound bounds[] = {
      {"MIN_RECORDING_SECONDS", "MAX_RECORDING_SECONDS", bound_recording_max_seconds},
      {"SYNC_RETENTION_MIN", "SYNC_RETENTION_MAX",
       [](std::uint64_t days) -> std::uint64_t { return bound_sync_retention_days(days); }},
  };
  for (const auto& bound : bounds) {
    SCOPED_TRACE(bound.low);
    const auto low = number_constant(source, bound.low);
    const auto high = number_constant(source, bound.high);
    // Stops before low - 1 could wrap round to the largest unsigned value when the constant was
    // not found and came back as 0.
    ASSERT_GT(low, 0u);
    EXPECT_EQ(bound.apply(low), low) << "the page's lowest value is not the program's";
    // One step outside must land on the edge: with 1 and 30, 0 gives 1 and 31 gives 30.
    EXPECT_EQ(bound.apply(low - 1), low) << "the program takes less than the page allows";
    EXPECT_EQ(bound.apply(high), high) << "the page's highest value is not the program's";
    EXPECT_EQ(bound.apply(high + 1), high) << "the program takes more than the page allows";
  }
}

TEST(PageSettingDefaults, PasteShortcutsThePageOffersAreTheProgramsNames) {
  const auto source = settings_model();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(source, match, std::regex(R"(PASTE_SHORTCUTS = \[([^\]]*)\])")));
  const std::string list = match[1].str();
  const std::regex quoted("'([^']*)'");
  int offered = 0;
  for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it) {
    const std::string name = (*it)[1].str();
    // An unknown name comes back as ctrl_v and an alias such as shiftinsert as shift_insert, so an
    // unchanged name is one the program itself uses.
    EXPECT_EQ(normalize_paste_shortcut(name), name);
    ++offered;
  }
  EXPECT_GT(offered, 0) << "no paste shortcut read from the page";
}

}  // namespace
}  // namespace vellorand::settings
