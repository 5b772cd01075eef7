#include "webview2/web_message.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/repeated_keys.h"

namespace vellorand::webview2 {
namespace {

TEST(WebMessage, ReadsThePagesMessagesAndIgnoresAnyLabel) {
  auto call = read_page_message(
      R"({"type":"invoke","id":7,"command":"get_recording_state","args":{"a":1},"window":"main"})");
  ASSERT_TRUE(call.ok()) << call.error();
  const auto& invoke = std::get<InvokeMessage>(call.value());
  EXPECT_EQ(invoke.id, 7);
  EXPECT_EQ(invoke.command, "get_recording_state");
  EXPECT_EQ(invoke.args, json::Json({{"a", 1}}));

  auto no_args = read_page_message(R"({"type":"invoke","id":1,"command":"plugin:window|set_size"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(std::get<InvokeMessage>(no_args.value()).args, json::Json::object());

  auto emit =
      read_page_message(R"({"type":"emit","event":"request_transcription","payload":{"path":"C:\\a.wav"}})");
  ASSERT_TRUE(emit.ok());
  EXPECT_EQ(std::get<EmitMessage>(emit.value()).event, "request_transcription");
  EXPECT_TRUE(std::holds_alternative<DropMessage>(read_page_message(R"({"type":"drop"})").value()));
}

TEST(WebMessage, RefusesMalformedMessages) {
  for (const char* bad :
       {"not json", "[1]", R"({"id":1})", R"({"type":"invoke","command":"x"})",
        R"({"type":"invoke","id":"1","command":"x"})", R"({"type":"invoke","id":1})",
        R"({"type":"invoke","id":1,"command":"a b"})", R"({"type":"invoke","id":1,"command":"x","args":[1]})",
        R"({"type":"emit","event":""})", R"({"type":"launch"})"}) {
    EXPECT_FALSE(read_page_message(bad).ok()) << bad;
  }
}

// A refused call is answered whenever its text parses and carries an integer id, as the loopback bridge
// answers it: the page's promise never waits for ever.
TEST(WebMessage, ARefusedCallGivesItsIdForTheAnswer) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string text;
    std::optional<json::Json> id;
  };
  const std::vector<Case> cases = {
      {R"({"type":"invoke","id":5,"command":"x","args":[1]})", 5},
      {R"({"type":"invoke","id":6,"command":"a b"})", 6},
      {R"({"type":"invoke","id":7,"command":"x","command":"quit"})", 7},
      {R"({"type":"invoke","id":8,"command":"x","args":{"a":)" + deep + "}}", 8},
      {R"({"type":"invoke","command":"x","args":{"a":)" + deep + R"(},"id":9})", 9},
      {R"({"type":"invoke","id":"10","command":"a b"})", std::nullopt},
      {R"({"type":"invoke","id":{"n":11},"command":"x","args":{"a":)" + deep + "}}", std::nullopt},
      {R"({"type":"invoke","args":{"id":12,"a":)" + deep + R"(},"command":"x"})", std::nullopt},
      {R"({"type":"invoke","id":13,"command":"x","args":)" + deep, std::nullopt},  // cut short
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::optional<json::Json> id;
    ASSERT_FALSE(read_page_message(c.text, &id).ok());
    EXPECT_EQ(id, c.id);
  }
  EXPECT_EQ(taken_message(4), R"({"type":"taken","id":4})");
}

// As through the loopback bridge: a repeat in the envelope makes the message ambiguous; one in the
// arguments is left to the command, which refuses it where it reads that key.
TEST(WebMessage, RefusesRepeatedEnvelopeKeysAndNotesRepeatedArguments) {
  for (const char* bad : {R"({"type":"invoke","id":1,"id":2,"command":"x"})",
                          R"({"type":"invoke","id":1,"command":"x","command":"quit"})",
                          R"({"type":"invoke","id":1,"command":"x","args":{},"args":{}})",
                          R"({"type":"emit","event":"a","payload":{"p":1,"p":2}})"}) {
    const auto refused = read_page_message(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.error().find("duplicate field"), std::string::npos) << refused.error();
  }
  auto call = read_page_message(
      R"({"type":"invoke","id":1,"command":"x","args":{"path":"a","path":"b","o":{"k":1,"k":2}}})");
  ASSERT_TRUE(call.ok()) << call.error();
  const auto& invoke = std::get<InvokeMessage>(call.value());
  EXPECT_EQ(invoke.duplicate_keys, (json::MemberRepeats{{"path", "path"}, {"o", "k"}}));
  EXPECT_TRUE(std::get<InvokeMessage>(read_page_message(R"({"type":"invoke","id":1,"command":"x"})").value())
                  .duplicate_keys.empty());
}

// A page message repeating one key at each of 500 levels is read, its repeat noted once (its cost in
// time and memory is in bench/repeated_keys.cpp).
TEST(WebMessage, RepeatsAtEveryLevelOfADeepCallAreNotedOnce) {
  const std::string text = R"({"type":"invoke","id":9,"command":"x","args":{"a":)" +
                           testing::nested_repeats(500, 1024 * 1024) + "}}";
  const auto call = read_page_message(text);
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(std::get<InvokeMessage>(call.value()).duplicate_keys, (json::MemberRepeats{{"a", "r"}}));
  // A message that is no call is refused at a repeat anywhere.
  const auto emit =
      read_page_message(R"({"type":"emit","event":"e","payload":)" + testing::nested_repeats(50, 4096) + "}");
  ASSERT_FALSE(emit.ok());
  EXPECT_EQ(emit.error(), "invalid page message: duplicate field `r`");
}

TEST(WebMessage, WritesRepliesAndEvents) {
  EXPECT_EQ(reply_message(3, true, json::OrderedJson{{"state", "idle"}}),
            R"({"type":"reply","id":3,"ok":{"state":"idle"}})");
  EXPECT_EQ(reply_message(4, false, "refused"), R"({"type":"reply","id":4,"err":"refused"})");
  EXPECT_EQ(event_message("drag_drop", json::OrderedJson{{"paths", {"C:\\a.wav"}}}),
            R"({"type":"event","event":"drag_drop","payload":{"paths":["C:\\a.wav"]}})");
}

TEST(WebMessage, KnowsTheProgramsOwnOrigin) {
  struct Case {
    const char* uri;
    bool own;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"http://vellorand.localhost/", true, "/", ""},
      {"http://vellorand.localhost", true, "/", ""},
      {"http://vellorand.localhost/?window=badge#x", true, "/", "window=badge"},
      {"http://vellorand.localhost/assets/index-1a2b3c4d.js", true, "/assets/index-1a2b3c4d.js", ""},
      {"http://vellorand.localhost.evil.example/", false, "", ""},
      {"http://vellorand.localhost:8080/", false, "", ""},
      {"https://vellorand.localhost/", false, "", ""},
      {"http://127.0.0.1:5173/", false, "", ""},
      {"file:///C:/Users/a.wav", false, "", ""},
      {"about:blank", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto address = own_address(c.uri);
    ASSERT_EQ(address.has_value(), c.own);
    EXPECT_EQ(is_own_origin(c.uri), c.own);
    if (c.own) {
      EXPECT_EQ(address->path, c.path);
      EXPECT_EQ(address->query, c.query);
    }
  }
  EXPECT_EQ(query_value("a=1&window=badge", "window"), "badge");
  EXPECT_EQ(query_value("windows=x", "window"), "");
}

}  // namespace
}  // namespace vellorand::webview2
