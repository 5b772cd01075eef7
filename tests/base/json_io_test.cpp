#include "base/json_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vellorand::json {
namespace {

TEST(JsonParse, RejectsDuplicateKeysAtAnyDepth) {
  EXPECT_THROW(parse_strict(R"({"a":1,"a":2})"), JsonError);
  EXPECT_THROW(parse_strict(R"({"x":{"b":true,"b":false}})"), JsonError);
  EXPECT_THROW(parse_strict(R"([{"k":1},{"k":1,"k":2}])"), JsonError);
  // The same key in sibling objects is not a duplicate.
  EXPECT_NO_THROW(parse_strict(R"([{"k":1},{"k":2}])"));
  auto r = try_parse(R"({"a":1,"a":2})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate field `a`");
  EXPECT_FALSE(try_parse("{").ok());
}

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonParse, OutsideTextFailsCleanlyOnOverflowAndDeepNesting) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"number overflow", R"({"text":"hello","confidence":1e999})", "number overflow"},
      {"negative overflow", "[-1e999]", "number overflow"},
      {"at the limit", nested(kMaxNestingDepth), ""},
      {"one level deeper", nested(kMaxNestingDepth + 1), "nesting deeper than 512 levels"},
      {"100,000 levels", R"({"text":)" + nested(100'000) + "}", "nesting deeper than 512 levels"},
      {"deep objects", repeat(R"({"a":)", 600) + "1" + std::string(600, '}'),
       "nesting deeper than 512 levels"},
      {"truncated", R"({"text":"hel)", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto parse : {&parse_strict, &parse_lenient}) {
      if (c.error.empty()) {
        EXPECT_NO_THROW(parse(c.text));
        continue;
      }
      try {
        parse(c.text);
        ADD_FAILURE() << "parsed";
      } catch (const JsonError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(try_parse(c.text).ok(), c.error.empty());
  }
}

TEST(JsonParse, LenientKeepsTheLastOfRepeatedKeysAndDropsNlohmannsTag) {
  EXPECT_EQ(parse_lenient(R"({"a":1,"a":2})").at("a"), 2);
  try {
    parse_lenient("{");
    ADD_FAILURE() << "parsed";
  } catch (const JsonError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("parse error at line 1, column 2: syntax error"))
        << e.what();
  }
}

// Each repeat as the watch saw it: its path joined with '/'.
std::vector<std::string> watched(std::string_view text,
                                 const std::function<AfterRepeat(const RepeatSite&)>& answer) {
  std::vector<std::string> seen;
  (void)parse_watching_repeats(text, [&](const RepeatSite& site) {
    std::string path;
    for (std::size_t level = 0; level < site.size(); ++level)
      path += (level ? "/" : "") + std::string(site[level]);
    seen.push_back(path);
    EXPECT_EQ(site.repeated(), site[site.size() - 1]);
    return answer(site);
  });
  return seen;
}

TEST(JsonParse, WatchSeesRepeatsWithTheirPathUntilItQuietsOrStops) {
  const std::string text =
      R"({"a":1,"a":2,"o":{"p":{"k":1,"k":2,"k":3},"deep":[{"x":1,"x":2}],"j":0,"j":1},"o2":{"k":1,"k":2},"a":3})";
  // Every repeat: the path runs through objects only, not array positions.
  const auto every = [](const RepeatSite&) { return AfterRepeat::quiet(0); };
  EXPECT_EQ(watched(text, every),
            (std::vector<std::string>{"a", "o/p/k", "o/p/k", "o/deep/x", "o/j", "o2/k", "a"}));
  // Once per object: the object that repeated shows no more.
  const auto per_object = [](const RepeatSite& s) { return AfterRepeat::quiet(s.size() - 1); };
  EXPECT_EQ(watched(text, per_object),
            (std::vector<std::string>{"a", "o/p/k", "o/deep/x", "o/j", "o2/k", "a"}));
  // Once per member of the root, whose own repeats still show.
  const auto per_member = [](const RepeatSite&) { return AfterRepeat::quiet(1); };
  EXPECT_EQ(watched(text, per_member), (std::vector<std::string>{"a", "o/p/k", "o2/k", "a"}));
  // A yes or no: reading ends at the first repeat.
  const auto stop = [](const RepeatSite&) { return AfterRepeat::stop(); };
  EXPECT_EQ(watched(text, stop), (std::vector<std::string>{"a"}));
  // The value keeps the last of each repeat, as parse_lenient does.
  EXPECT_EQ(parse_watching_repeats(text, every), parse_lenient(text));
  EXPECT_EQ(parse_watching_repeats(text, every).at("o").at("p").at("k"), 3);
}

TEST(JsonParse, NotesTheRepeatsACallsReaderNeeds) {
  struct Case {
    const char* text;
    std::set<std::string, std::less<>> top;
    MemberRepeats nested;
    std::optional<std::string> other;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"a","args":{"x":1}})", {}, {}, std::nullopt},
      {R"({"cmd":"a","cmd":"b","window":1,"window":2,"cmd":"c"})", {"cmd", "window"}, {}, std::nullopt},
      {R"({"args":{"path":"a","path":"b","o":{"k":1,"k":2,"l":1,"l":2},"m":[{"z":1,"z":2}]}})",
       {},
       {{"path", "path"}, {"o", "k"}, {"m", "z"}},
       std::nullopt},
      {R"({"args":{"a":{"b":{"c":1,"c":2}}},"extra":{"e":1,"e":2},"more":{"f":1,"f":2}})",
       {},
       {{"a", "c"}},
       "e"},
      // A repeated top-level key is the envelope's: what lies under it is not looked at.
      {R"({"args":{"k":1,"k":2},"args":{"l":1,"l":2}})", {"args"}, {{"k", "k"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NotedRepeats noted;
    EXPECT_EQ(parse_noting_repeats(c.text, "args", noted), parse_lenient(c.text));
    EXPECT_EQ(noted.top, c.top);
    EXPECT_EQ(noted.nested, c.nested);
    EXPECT_EQ(noted.other, c.other);
  }
}

TEST(JsonWrite, KeepsBothOrders) {
  OrderedJson record;
  record["message"] = "m";
  record["request_id"] = nullptr;
  record["status"] = 500;
  record["type"] = "backend_response";
  record["a_last"] = 1;
  EXPECT_EQ(to_text(record),
            R"({"message":"m","request_id":null,"status":500,"type":"backend_response","a_last":1})");

  Json map;
  map["zeta"] = 1;
  map["alpha"] = 2;
  EXPECT_EQ(to_text(map), R"({"alpha":2,"zeta":1})");
}

TEST(JsonWrite, ReplacesInvalidUtf8) {
  Json value = std::string("ok\xff");
  EXPECT_EQ(to_text(value), "\"ok\xEF\xBF\xBD\"");
}

TEST(JsonWrite, Float32InShortestForm) {
  Json j;
  j["rms"] = f32(0.1f);
  j["peak"] = f32(0.75f);
  j["tiny"] = f32(1e-7f);
  EXPECT_EQ(to_text(j), R"({"peak":0.75,"rms":0.1,"tiny":1e-07})");
}

struct ReadCase {
  const char* json;
  const char* type;
  const char* error;  // empty: accepted
};

template <class T>
std::string read_error(const Json& j) {
  try {
    (void)read<T>(j);
    return "";
  } catch (const JsonError& e) {
    return e.what();
  }
}

std::string read_as(const std::string& type, const Json& j) {
  if (type == "u64") return read_error<std::uint64_t>(j);
  if (type == "i64") return read_error<std::int64_t>(j);
  if (type == "u16") return read_error<std::uint16_t>(j);
  if (type == "u32") return read_error<std::uint32_t>(j);
  if (type == "bool") return read_error<bool>(j);
  if (type == "string") return read_error<std::string>(j);
  if (type == "f64") return read_error<double>(j);
  if (type == "string[]") return read_error<std::vector<std::string>>(j);
  if (type == "string?") return read_error<std::optional<std::string>>(j);
  return "unknown type";
}

TEST(JsonRead, UnsignedAcceptsPositiveValuesStoredSigned) {
  EXPECT_EQ(read<std::uint64_t>(Json(12)), 12u);
  EXPECT_EQ(read<std::uint16_t>(Json(std::int64_t{65535})), 65535u);
  EXPECT_EQ(read_error<std::uint16_t>(Json(std::int64_t{65536})),
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_error<std::uint64_t>(Json(-5)), "invalid value: integer `-5`, expected u64");
}

TEST(JsonRead, TypedReadersTable) {
  const ReadCase cases[] = {
      {"42", "u64", ""},
      {"18446744073709551615", "u64", ""},
      {"42.0", "u64", "invalid type: floating point `42.0`, expected u64"},
      {"1e3", "u64", "invalid type: floating point `1000.0`, expected u64"},
      {"3.5", "i64", "invalid type: floating point `3.5`, expected i64"},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      {"65535", "u16", ""},
      {"65536", "u16", "invalid value: integer `65536`, expected u16"},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"-9223372036854775808", "i64", ""},
      {"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
      {"\"7\"", "u64", "invalid type: string \"7\", expected u64"},
      {"null", "bool", "invalid type: null, expected a boolean"},
      {"1", "bool", "invalid type: integer `1`, expected a boolean"},
      {"true", "string", "invalid type: boolean `true`, expected a string"},
      {"[\"a\",\"b\"]", "string[]", ""},
      {"[\"a\",2]", "string[]", "invalid type: integer `2`, expected a string"},
      {"{}", "string[]", "invalid type: map, expected a sequence"},
      {"null", "string?", ""},
      {"5", "f64", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " <- " + c.json);
    EXPECT_EQ(read_as(c.type, Json::parse(c.json)), c.error);
  }
}

struct Settings {
  bool enabled;
  bool save_audio;
  std::optional<std::uint32_t> retention_days;
};

Settings read_settings(const Json& j) {
  RecordReader r(j, "HistorySettings", {"enabled", "save_audio", "retention_days"});
  return Settings{r.required<bool>("enabled"), r.value_or<bool>("save_audio", true),
                  r.optional<std::uint32_t>("retention_days")};
}

TEST(JsonRead, RecordReaderAcceptsObjectsAndArraysIgnoringUnknownMembers) {
  auto s = read_settings(parse_strict(R"({"enabled":false,"retention_days":null,"extra":"x"})"));
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.save_audio);
  EXPECT_FALSE(s.retention_days.has_value());

  auto a = read_settings(parse_strict(R"([true,false,14])"));
  EXPECT_TRUE(a.enabled);
  EXPECT_FALSE(a.save_audio);
  EXPECT_EQ(a.retention_days, 14u);
}

TEST(JsonRead, RecordReaderErrorsNameTheRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "HistorySettings: missing field `enabled`"},
      {R"({"enabled":null})", "HistorySettings: invalid type: null, expected a boolean"},
      {R"({"enabled":true,"retention_days":30.0})",
       "HistorySettings: invalid type: floating point `30.0`, expected u32"},
      {R"({"enabled":true,"retention_days":-3})",
       "HistorySettings: invalid value: integer `-3`, expected u32"},
      {R"("text")", "HistorySettings: invalid type: string \"text\", expected struct HistorySettings"},
      {R"([true,true,1,2])",
       "HistorySettings: invalid length 4, expected struct HistorySettings with 3 elements"},
      {R"([])", "HistorySettings: missing field `enabled`"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    try {
      read_settings(parse_strict(text));
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
}

}  // namespace
}  // namespace vellorand::json
