// Reading the service's transcription reply, shared by the voice and dual finishes. The readers never
// fail: a missing key, another JSON type or a blank text gives none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"

namespace vellorand::dictation {

// The failure text when "success" is the JSON boolean false, else none.
std::optional<std::string> read_transcription_failure(const json::Json& reply);

// The transcribed text as the service sent it.
std::optional<std::string> extract_transcription_text(const json::Json& reply);

struct SttTexts {
  std::optional<std::string> primary;
  std::optional<std::string> secondary;
};
SttTexts extract_stt_texts(const json::Json& reply);

std::optional<std::string> extract_expected_transcription(const json::Json& reply);
std::optional<std::string> extract_stt_model(const json::Json& reply);

// The file transcription reads its own members: `primary_stt_text` and `secondary_stt_text` when
// strings; the model from the first of `stt_model_used`, `stt_model`, `model` that is present, none
// when that one is not a string.
SttTexts extract_file_stt_texts(const json::Json& reply);
std::optional<std::string> extract_file_stt_model(const json::Json& reply);

// USERNAME, else USER.
std::optional<std::string> read_windows_username();

// The elements of `items` whose "type" and "message" are both non-blank strings, as objects holding
// those two members trimmed.
std::vector<json::Json> read_typed_json_items(const json::Json& items);

// VELLORAND_MIN_HISTORY_SECONDS, 0.5 when missing, unreadable or negative.
double min_history_seconds();

}  // namespace vellorand::dictation
