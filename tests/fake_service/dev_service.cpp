#include "fake_service/dev_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "fake_service/dev_context_service.h"
#include "fake_service/dev_release_routes.h"
#include "fake_service/dev_remote_dictation.h"
#include "fake_service/dev_sync_routes.h"
#include "fake_service/dev_user_routes.h"
#include "platform/text_encoding.h"

namespace vellorand::fake_service {
namespace {

nlohmann::json profile_settings(const char* mode, const char* domain, nlohmann::json macros,
                                nlohmann::json vocabulary) {
  return {{"mode", mode},
          {"domain", domain},
          {"macros", std::move(macros)},
          {"custom_vocabulary", std::move(vocabulary)}};
}

// One profile per mode the pages describe; the medical one carries the organisation's templates.
const nlohmann::json& profiles() {
  using nlohmann::json;
  static const json list = json::array({
      {{"id", 1},
       {"name", "Dictation"},
       {"kind", "dictation"},
       {"language", "fr"},
       {"settings", profile_settings("stt", "general", json::array(), json::array())}},
      {{"id", 2},
       {"name", "Cross-check (dual ASR)"},
       {"kind", "dual"},
       {"language", "fr"},
       {"settings", profile_settings("dual_asr_reconcile", "general", json::array(), json::array())}},
      {{"id", 3},
       {"name", "Rewrite"},
       {"kind", "text_action"},
       {"language", "fr"},
       {"settings", profile_settings("text_action", "general", json::array(), json::array())}},
      // A template-dictation profile: its organisation templates and vocabulary show on the
      // templates page, which only exists when such a profile does.
      {{"id", 4},
       {"name", "Radiology"},
       {"kind", "medical_dictation"},
       {"language", "fr"},
       {"settings",
        profile_settings("medical_dictation", "radiology",
                         json::array({
                             {{"id", "org-chest"},
                              {"name", "Radio du thorax"},
                              {"triggers", json::array({"radio thorax normale"})},
                              {"content", "Radiographie thoracique de face : pas d'anomalie. [conclusion]"}},
                             {{"name", "Échographie abdominale"},
                              {"triggers", json::array({"écho abdo normale", "échographie normale"})},
                              {"content", "Foie, vésicule et reins sans particularité."}},
                         }),
                         json::array({"IRM", "scanner"}))}},
  });
  return list;
}

std::optional<std::uint64_t> parse_u64(const std::string& text) {
  if (text.empty() || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A positive decimal without sign or exponent ("90", "12.5").
std::optional<double> parse_seconds(const std::string& text) {
  if (text.empty() || text.size() > 32 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
    return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value > 0)) return std::nullopt;
  return value;
}

Reply unprocessable(std::string detail) {
  return Reply::json({{"detail", std::move(detail)}}, 422);
}

Reply transcribe(const RecordedRequest& request) {
  const MultipartPart* file = request.part("file");
  if (request.parts.empty()) return unprocessable("expected a multipart/form-data body");
  if (!file || !file->filename) return unprocessable("field 'file' is required");
  if (file->body.empty()) return unprocessable("the uploaded file is empty");
  nlohmann::json profile_id = nullptr;
  if (const MultipartPart* profile = request.part("profile_id")) {
    const auto id = parse_u64(profile->body);
    if (!id) return unprocessable("profile_id must be a non-negative integer");
    profile_id = *id;
  }
  // A file transcription states the length it measured; the reply carries it back as a number.
  std::optional<double> duration;
  if (const MultipartPart* seconds = request.part("duration_seconds")) {
    duration = parse_seconds(seconds->body);
    if (!duration) return unprocessable("duration_seconds must be a positive number");
  }
  const std::string text = "Dev service transcription of " + *file->filename + " (" +
                           std::to_string(file->body.size()) + " bytes).";
  nlohmann::json reply = {
      {"success", true},
      {"text", text},
      {"final_text", text},
      {"primary_transcription", text},
      {"model_used", "dev-stt-1"},
      {"profile_id", profile_id},
      {"workflow_id", request.header("x-workflow-id").value_or("")},
      {"warnings", nlohmann::json::array()},
  };
  if (const MultipartPart* device = request.part("audio_input_device"))
    reply["audio_input_device"] = device->body;
  if (duration) reply["duration_seconds"] = *duration;
  return Reply::json(reply);
}

Reply text_action(const RecordedRequest& request) {
  const auto body = request.json();
  if (!body || !body->is_object()) return unprocessable("expected a JSON object");
  const auto profile = body->find("profile_id");
  const auto text = body->find("text");
  if (profile == body->end() || !profile->is_number_unsigned())
    return unprocessable("profile_id is required");
  if (text == body->end() || !text->is_string()) return unprocessable("text is required");
  const std::string result = dev_rewrite(text->get<std::string>());
  return Reply::json({{"profile_id", *profile}, {"result", result}, {"output_text", result}});
}

// The headers the dev routes keep (context sessions by workflow, the sync's devices) and later write
// into JSON replies: a value that is not UTF-8 would make every later reply that carries it fail, so such
// a request is refused before anything is kept.
constexpr const char* kStoredHeaders[] = {"x-workflow-id", "x-device-id", "x-device-label",
                                          "x-device-platform"};

Reply not_utf8(const std::string& what) {
  return Reply::json({{"detail", what + " must be UTF-8 text"}}, 400);
}

// Every text a route may echo into a JSON reply must be UTF-8, or writing that reply fails (a 500): the
// stored headers, the query's names and values, and a multipart body's field names, file names and text
// fields (a file's own bytes are data, not text).
std::optional<Reply> refuse_text_not_utf8(const RecordedRequest& request) {
  for (const char* name : kStoredHeaders) {
    const auto value = request.header(name);
    if (value && !platform::is_valid_utf8(*value)) return not_utf8(name);
  }
  for (const auto& [key, value] : request.query_pairs) {
    if (!platform::is_valid_utf8(key)) return not_utf8("a query parameter name");
    if (!platform::is_valid_utf8(value)) return not_utf8("query parameter " + key);
  }
  for (const MultipartPart& part : request.parts) {
    if (!platform::is_valid_utf8(part.name)) return not_utf8("a multipart field name");
    if (part.filename && !platform::is_valid_utf8(*part.filename))
      return not_utf8("the file name of " + part.name);
    if (!part.filename && !platform::is_valid_utf8(part.body)) return not_utf8("field " + part.name);
  }
  return std::nullopt;
}

// Wraps a handler so that every reply carries a fresh request id, and a request whose texts are not
// UTF-8 never reaches it.
Handler with_request_id(std::shared_ptr<std::atomic<std::uint64_t>> counter, Handler inner) {
  return [counter = std::move(counter), inner = std::move(inner)](const RecordedRequest& request) {
    auto refused = refuse_text_not_utf8(request);
    Reply reply = refused ? std::move(*refused) : inner(request);
    reply.with_header("x-request-id", "dev-" + std::to_string(++*counter));
    return reply;
  };
}

}  // namespace

std::string dev_rewrite(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  if (!out.empty()) {
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    if (std::isalnum(static_cast<unsigned char>(out.back()))) out += '.';
  }
  return out;
}

void install_dev_routes(FakeService& service) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto add = [&](const char* method, const char* path, Handler handler) {
    service.route(method, path, with_request_id(counter, std::move(handler)));
  };
  add("GET", "/health", [](const RecordedRequest&) {
    return Reply::json({{"status", "ok"}, {"service", "vellorand-dev-service"}});
  });
  add("GET", "/version", [](const RecordedRequest&) {
    return Reply::json({{"version", "0.1.0-dev"}, {"service", "vellorand-dev-service"}});
  });
  add("GET", "/profiles", [](const RecordedRequest&) { return Reply::json(profiles()); });
  add("GET", "/profiles/default", [](const RecordedRequest&) {
    return Reply::json({{"profile", profiles()[0]}, {"status", "active"}});
  });
  add("POST", "/transcriptions", transcribe);
  add("POST", "/actions/text", text_action);
  install_dev_context_routes(add);
  install_dev_user_routes(add);
  install_dev_sync_routes(add);
  install_dev_release_routes(add);
  install_dev_remote_dictation(service, add);
}

}  // namespace vellorand::fake_service
