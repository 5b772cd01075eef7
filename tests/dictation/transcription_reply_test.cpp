/*
 * Pins how loosely shaped JSON replies from the transcription service are read: failure text,
 * transcribed text, the texts of the speech models, the model name and typed notices. Each reader
 * tries several member names in a fixed order, and the tables show when a present but unusable
 * member ends the search and when the next name is tried. The last tests cover two environment
 * readers used for the history, the minimum duration and the user name.
 */
#include "dictation/transcription_reply.h"

#include <gtest/gtest.h>

#include "dictation/recording_finish.h"
#include "support/scoped_env.h"

namespace vellorand::dictation {
namespace {

using json::Json;
using Opt = std::optional<std::string>;

Json reply(const char* text) {
  return Json::parse(text);
}

// A reply is a failure just when `success` is the boolean false; a missing member or the string
// "false" is none. The reason is then the first non-blank string among `error`, `message` and
// `detail`, trimmed. In the fifth case `error` is a number and `message` is null, so "Quota
// exceeded" from `detail` wins. With no usable reason a fixed sentence is returned, so a failure
// does not come back empty.
TEST(TranscriptionReply, FailureText) {
  const std::pair<const char*, Opt> cases[] = {
      {R"({"success": true, "error": "x"})", std::nullopt},
      {R"({"success": "false", "error": "x"})", std::nullopt},  // only the boolean counts
      {R"({"error": "x"})", std::nullopt},
      {R"({"success": false, "error": "  ", "message": "word"})", "word"},
      {R"({"success": false, "error": 5, "message": null, "detail": "  Quota exceeded \n"})",
       "Quota exceeded"},
      {R"({"success": false})", "Transcription service returned no result"},
      {R"({"success": false, "error": ""})", "Transcription service returned no result"},
      {R"([false])", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(read_transcription_failure(reply(text)), expected) << text;
}

// `final_text` decides alone when present, even as null, blank or a number. Otherwise blank or
// non-string members are passed over, and a usable text is returned untrimmed. A non-empty
// `commands_applied` array makes a blank text a valid empty result: with "delete_last" applied the
// answer is "", and `output_text` is not consulted. An empty array or an object does not have this
// effect.
TEST(TranscriptionReply, Text) {
  const std::pair<const char*, Opt> cases[] = {
      {R"({"text": " Hello "})", " Hello "},
      {R"({"success": false, "text": "Hello"})", std::nullopt},
      {R"({"success": "false", "text": "Hello"})", "Hello"},
      {R"({"final_text": "Final", "text": "Other"})", "Final"},
      {R"({"final_text": null, "text": "Other"})", std::nullopt},  // present: decides alone
      {R"({"final_text": "  ", "text": "Other"})", std::nullopt},
      {R"({"final_text": 3, "text": "Other"})", std::nullopt},
      {R"({"text": 3, "output_text": "out"})", "out"},
      {R"({"text": "  ", "transcription": "tr"})", "tr"},
      {R"({"transcript": "ts"})", "ts"},
      {R"({"data": {"text": "nested"}})", "nested"},
      {R"({"text": "", "commands_applied": ["delete_last"], "output_text": "later"})", ""},
      {R"({"text": "  ", "commands_applied": []})", std::nullopt},
      {R"({"text": "  ", "commands_applied": {"a": 1}})", std::nullopt},
      {R"({"data": {"text": ""}, "commands_applied": [1]})", ""},
      {R"({"data": "text"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(extract_transcription_text(reply(text)), expected) << text;
}

// Whether a reply counts as text (microphone notices, the sync id): blank means blank in any script.
TEST(TranscriptionReply, ReplyTextsBlankAfterUnicodeTrim) {
  // U+00A0 and U+3000 are blanks outside ASCII, so a trim limited to ASCII would take the third
  // reply for text. The flag `commands_applied` does not turn a blank reply into text either.
  const std::pair<const char*, bool> cases[] = {
      {R"({"text": "Bonjour"})", true},
      {R"({"text": " \u00a0Bonjour\u3000"})", true},
      {R"({"text": "\u00a0\u3000", "commands_applied": true})", false},
      {R"({"text": " \t\n", "commands_applied": true})", false},
      {R"({"success": false, "error": "x"})", false},
  };
  for (const auto& [text, has_text] : cases) {
    EXPECT_EQ(read_reply_texts(reply(text)).has_text(), has_text) << text;
  }
  // No reply at all counts as no text.
  EXPECT_FALSE(read_reply_texts(std::nullopt).has_text());
}

TEST(TranscriptionReply, SttTextsExpectedTextAndModel) {
  // The longer name decides when it is present, whatever its type: the 5 in
  // `primary_transcription` hides the usable "p". `secondary_transcription` is absent here, so
  // `secondary_text` is read.
  const auto stt = extract_stt_texts(reply(R"({"primary_transcription": 5, "primary_text": "p",
                                             "secondary_text": "s"})"));
  EXPECT_EQ(stt.primary, std::nullopt);
  EXPECT_EQ(stt.secondary, "s");
  // Null counts as present too, so "s" is not used as a fallback.
  const auto preferred = extract_stt_texts(reply(R"({"primary_transcription": "P", "primary_text": "p",
                                                   "secondary_transcription": null, "secondary_text": "s"})"));
  EXPECT_EQ(preferred.primary, "P");
  EXPECT_EQ(preferred.secondary, std::nullopt);

  EXPECT_EQ(extract_expected_transcription(reply(R"({"expected_transcription": "e"})")), "e");
  EXPECT_EQ(extract_expected_transcription(reply(R"({"expected_transcription": ["e"]})")), std::nullopt);

  // Unlike the speech texts above, a null or a number is skipped here and the next name is tried,
  // so `"model": 7` leads on to "m" in `metadata`. An empty string is still a string and is
  // returned as it is.
  const std::pair<const char*, Opt> models[] = {
      {R"({"model_used": null, "stt_model_used": "whisper"})", "whisper"},
      {R"({"model_used": "a", "stt_model_used": "b"})", "a"},
      {R"({"engine": "e", "metadata": {"model": "m"}})", "e"},
      {R"({"model": 7, "metadata": {"model": "m"}})", "m"},
      {R"({"metadata": {"model": 7}})", std::nullopt},
      {R"({"model_name": ""})", ""},
  };
  for (const auto& [text, expected] : models) EXPECT_EQ(extract_stt_model(reply(text)), expected) << text;
}

TEST(TranscriptionReply, TypedItemsKeepOnlyTypeAndMessageStrings) {
  // Of five elements one survives. The others are a bare string, an object without a message, one
  // with a numeric type and one with a blank type. The survivor is trimmed and loses its extra
  // member.
  const auto items = read_typed_json_items(
      reply(R"(["just text", {"type": "mic"}, {"type": 1, "message": "m"}, {"type": " ", "message": "m"},
               {"type": " low_volume ", "message": "\tSpeak up ", "extra": 1}])"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (Json{{"type", "low_volume"}, {"message", "Speak up"}}));
  // A single object is not treated as a list of one.
  EXPECT_TRUE(read_typed_json_items(reply(R"({"type": "a", "message": "b"})")).empty());
}

TEST(TranscriptionReply, MinimumHistoryDuration) {
  // Zero is accepted and turns the minimum off. Negative, non-finite and unreadable values fall
  // back to 0.5, since no duration would compare as below NaN and none would reach infinity.
  const std::pair<std::optional<std::string>, double> cases[] = {
      {std::nullopt, 0.5}, {" 1.5 ", 1.5}, {"0", 0.0},    {"+2", 2.0},  {"-1", 0.5},
      {"abc", 0.5},        {"", 0.5},      {"1e1", 10.0}, {"nan", 0.5}, {"inf", 0.5},
  };
  for (const auto& [value, expected] : cases) {
    // Created anew in each pass, so a value does not outlive its own case.
    testing::ScopedEnv env("VELLORAND_MIN_HISTORY_SECONDS", value);
    EXPECT_DOUBLE_EQ(min_history_seconds(), expected) << value.value_or("<unset>");
  }
}

// `USERNAME` wins while both are set, and `USER` is read once it is gone. With neither there is no
// name, not an empty one.
TEST(TranscriptionReply, WindowsUserNameFromUsernameThenUser) {
  testing::ScopedEnv env("USERNAME", "ana");
  env.set("USER", "unix-ana");
  EXPECT_EQ(read_windows_username(), "ana");
  env.set("USERNAME", std::nullopt);
  EXPECT_EQ(read_windows_username(), "unix-ana");
  env.set("USER", std::nullopt);
  EXPECT_EQ(read_windows_username(), std::nullopt);
}

}  // namespace
}  // namespace vellorand::dictation
