/*
 * Picks texts, model names, failures and typed items out of loosely shaped JSON replies, and reads
 * two settings from the environment. The functions keep no state and can be called in any order.
 * What differs between them is how a key with an unusable value is treated: some readers go on to
 * the next key, others let the first present key decide alone. A reported failure takes precedence
 * over text, because extract_transcription_text gives none whenever read_transcription_failure
 * would give a message.
 */
#include "dictation/transcription_reply.h"

#include <charconv>
#include <cmath>

#include "base/env.h"
#include "platform/text_encoding.h"

namespace vellorand::dictation {

namespace {

using json::string_member;

// Only the boolean false counts. A missing "success", null, 0 or the string "false" is not a
// failure.
bool success_is_false(const json::Json& reply) {
  const json::Json* success = json::find_member(reply, "success");
  return success != nullptr && success->is_boolean() && !success->get<bool>();
}

// A present key decides alone, whatever its value.
std::optional<std::string> string_of_present_key(const json::Json& reply, const char* key,
                                                 const char* fallback) {
  // For example, {"primary_transcription": 5, "primary_text": "Hi"} gives none, not "Hi".
  if (json::find_member(reply, key) != nullptr) return string_member(reply, key);
  return string_member(reply, fallback);
}

// A value that is not valid UTF-8 is treated like a missing variable, so read_windows_username
// goes on from USERNAME to USER.
std::optional<std::string> env_text(const char* name) {
  auto value = env::env_var(name);
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> read_transcription_failure(const json::Json& reply) {
  if (!success_is_false(reply)) return std::nullopt;
  // A blank or non-string entry does not end the search: {"error": " ", "message": "Busy"} gives
  // "Busy".
  for (const char* key : {"error", "message", "detail"}) {
    if (auto text = string_member(reply, key); text && !env::is_blank(*text)) {
      return std::string(env::trim_unicode(*text));
    }
  }
  return "Transcription service returned no result";
}

std::optional<std::string> extract_transcription_text(const json::Json& reply) {
  if (success_is_false(reply)) return std::nullopt;
  // A present `final_text` settles the matter, even against `commands_applied`: when it is blank
  // or not a string the result is none and the keys below are not consulted.
  if (json::find_member(reply, "final_text") != nullptr) {
    auto text = string_member(reply, "final_text");
    if (text && !env::is_blank(*text)) return text;
    return std::nullopt;
  }
  // Commands the service applied may legitimately leave an empty text (a "delete that" dictation).
  const json::Json* commands = json::find_member(reply, "commands_applied");
  const bool commands_applied = commands != nullptr && commands->is_array() && !commands->empty();
  std::optional<std::string> candidates[] = {
      string_member(reply, "text"),
      string_member(reply, "output_text"),
      string_member(reply, "transcription"),
      string_member(reply, "transcript"),
  };
  // The array order is the priority. With {"text": "", "transcript": "Hi"} the result is "Hi"; if
  // `commands_applied` is a non-empty array, the empty `text` is accepted first and the result is
  // "".
  for (auto& candidate : candidates) {
    if (candidate && (commands_applied || !env::is_blank(*candidate))) return candidate;
  }
  if (const json::Json* data = json::find_member(reply, "data")) {
    auto text = string_member(*data, "text");
    if (text && (commands_applied || !env::is_blank(*text))) return text;
  }
  return std::nullopt;
}

SttTexts extract_stt_texts(const json::Json& reply) {
  return {string_of_present_key(reply, "primary_transcription", "primary_text"),
          string_of_present_key(reply, "secondary_transcription", "secondary_text")};
}

std::optional<std::string> extract_expected_transcription(const json::Json& reply) {
  return string_member(reply, "expected_transcription");
}

std::optional<std::string> extract_stt_model(const json::Json& reply) {
  // A key holding something other than a string is skipped here, unlike in extract_file_stt_model,
  // where it ends the search with none.
  for (const char* key : {"model_used", "stt_model_used", "stt_model", "model", "model_name", "engine"}) {
    if (auto text = string_member(reply, key)) return text;
  }
  if (const json::Json* metadata = json::find_member(reply, "metadata"))
    return string_member(*metadata, "model");
  return std::nullopt;
}

SttTexts extract_file_stt_texts(const json::Json& reply) {
  return {string_member(reply, "primary_stt_text"), string_member(reply, "secondary_stt_text")};
}

std::optional<std::string> extract_file_stt_model(const json::Json& reply) {
  for (const char* key : {"stt_model_used", "stt_model", "model"}) {
    if (json::find_member(reply, key) != nullptr) return string_member(reply, key);
  }
  return std::nullopt;
}

std::optional<std::string> read_windows_username() {
  if (auto name = env_text("USERNAME")) return name;
  return env_text("USER");
}

std::vector<json::Json> read_typed_json_items(const json::Json& items) {
  std::vector<json::Json> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    // An item with an unusable member is dropped alone; the others keep their order.
    auto type = string_member(item, "type");
    auto message = string_member(item, "message");
    if (!type || !message || env::is_blank(*type) || env::is_blank(*message)) continue;
    out.push_back(json::Json{{"type", std::string(env::trim_unicode(*type))},
                             {"message", std::string(env::trim_unicode(*message))}});
  }
  return out;
}

double min_history_seconds() {
  constexpr double kDefault = 0.5;
  auto value = env::env_var("VELLORAND_MIN_HISTORY_SECONDS");
  if (!value) return kDefault;
  std::string_view text = env::trim_unicode(*value);
  // std::from_chars does not accept a leading plus sign, so one is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be consumed: " +1.5 " gives 1.5, but "1.5s" falls back to 0.5.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kDefault;
  // std::from_chars also reads "inf" and "nan", which would make comparisons with a duration
  // meaningless. Zero passes.
  if (!std::isfinite(seconds) || seconds < 0) return kDefault;
  return seconds;
}

}  // namespace vellorand::dictation
