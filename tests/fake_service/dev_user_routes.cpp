/*
 * Answers the per-user requests of a desktop client: instruction templates and settings, dictation
 * macros, help and news content, feedback, login and bug reports. A single UserData, filled with
 * samples before any route is added, is shared by the handlers that keep state; the content routes
 * build their replies from a constant table instead. Handlers with a JSON body check it first and
 * take the lock after that, so a refused request changes nothing and uses up no id. Replies drawn
 * from the shared data are built while the lock is still held.
 */
#include "fake_service/dev_user_routes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/time_util.h"
#include "fake_service/request_parser.h"

namespace vellorand::fake_service {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxActiveTemplates = 5;
// The two asset ids must differ, because find_content returns the first entry that matches.
constexpr const char* kAssetId = "3f7a9c0e5b2d4f61a8c9e0b1d2f3a4b5c6d7e8f90123456789abcdef01234567";
constexpr const char* kNewsAssetId = "9b1e4d7a2c5f8e0b3a6d9c2f5e8b1a4d7c0f3e6b9a2d5c8f1e4b7a0d3c6f9e2b";

// Everything the per-user endpoints keep; one lock, held only while a handler reads or changes it.
struct UserData {
  std::mutex mutex;
  std::map<std::uint64_t, json> templates;  // active templates by id
  // Only rises, so the id of a deleted template is not given out again.
  std::uint64_t next_template_id = 1;
  // Placeholder values: seed() replaces them before a route can read them.
  json settings = {{"apply_instructions", false}, {"active_template_ids", json::array()}};
  std::map<std::int64_t, json> macros;
  std::int64_t next_macro_id = 1;
  std::uint64_t bug_reports = 0;
};

Reply unprocessable(std::string detail) {
  return Reply::json({{"detail", std::move(detail)}}, 422);
}

Reply not_found(std::string detail) {
  return Reply::json({{"detail", std::move(detail)}}, 404);
}

std::string now_text() {
  return time_util::rfc3339_utc(std::chrono::system_clock::now());
}

// The path's segments after the leading "/", percent-decoded.
std::vector<std::string> segments(const RecordedRequest& request) {
  // "/me/macros/7" gives "me", "macros", "7", which is why the handlers read index 2. The path is
  // split before decoding, so an encoded slash stays inside its segment instead of starting a new
  // one.
  std::vector<std::string> out;
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    // On the last segment `slash` is npos and substr takes all that is left. The result therefore
    // has at least one element, even for an empty path.
    out.push_back(percent_decode(path.substr(0, slash), false));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// The whole text must be a number that fits Int: "", "7x", "+7" and an overflowing value all give
// nothing, and "-7" passes only for a signed type. The handlers answer 404 in that case, as for an
// unknown id.
template <class Int>
std::optional<Int> parse_int(const std::string& text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> query_value(const RecordedRequest& request, std::string_view key) {
  // The first match wins. A parameter that is present but empty gives "", which differs from an
  // absent one.
  for (const auto& [k, v] : request.query_pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Gives nothing for arrays, numbers and other JSON that is not an object, so callers can use find,
// contains and keys on the result without testing its type again.
std::optional<json> object_body(const RecordedRequest& request) {
  auto body = request.json();
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

bool is_string_or_absent(const json& body, const char* key, bool null_allowed) {
  const auto it = body.find(key);
  return it == body.end() || it->is_string() || (null_allowed && it->is_null());
}

bool is_string_list(const json& value) {
  // An empty array passes, since all_of is true when there is nothing to test.
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

// Takes no lock, so it must run before the data is shared with any handler.
void seed(UserData& data) {
  for (const auto& [name, scope, content] : {
           std::tuple{"Ponctuation dictée", "personal",
                      "Remplace « virgule », « point » et « à la ligne » par la ponctuation."},
           std::tuple{"Vouvoiement", "personal", "Écris toujours au vouvoiement."},
           std::tuple{"Abréviations médicales", "organization",
                      "Développe les abréviations médicales courantes."},
       }) {
    const std::uint64_t id = data.next_template_id++;
    data.templates[id] = {
        {"id", id}, {"name", name}, {"scope", scope}, {"content", content}, {"status", "active"}};
  }
  // Template 1 is the first one stored by the loop above. If the seeding order or the starting id
  // changes, this list has to follow.
  data.settings = {{"apply_instructions", true}, {"active_template_ids", {1}}};
  const std::int64_t id = data.next_macro_id++;
  data.macros[id] = {{"id", id},
                     {"name", "Signature"},
                     {"triggers", {"ma signature", "insérer la signature"}},
                     {"content", "Bien cordialement,\nDr Camille Martin"},
                     {"enabled", true}};
}

// --- instruction templates and settings ---

json template_list(const UserData& data) {
  json out = json::array();
  // Items come in order of id, as the map is sorted. The caller holds the lock.
  for (const auto& [id, item] : data.templates) out.push_back(item);
  return out;
}

void add_template_routes(const AddRoute& add, const std::shared_ptr<UserData>& data) {
  add("GET", "/me/instruction-templates", [data](const RecordedRequest&) {
    std::lock_guard lock(data->mutex);
    return Reply::json(template_list(*data));
  });
  add("POST", "/me/instruction-templates", [data](const RecordedRequest& request) {
    const auto body = object_body(request);
    if (!body) return unprocessable("expected a JSON object");
    // All three must be present as strings, though an empty string is accepted. The loop stops at
    // the first fault, so the reply names one field.
    for (const char* key : {"name", "scope", "content"}) {
      if (!body->contains(key) || !(*body)[key].is_string())
        return unprocessable(std::string(key) + " is required");
    }
    std::lock_guard lock(data->mutex);
    // Taken under the lock, so two requests at once get different ids.
    const std::uint64_t id = data->next_template_id++;
    json item = {{"id", id},
                 {"name", (*body)["name"]},
                 {"scope", (*body)["scope"]},
                 {"content", (*body)["content"]},
                 {"status", "active"}};
    data->templates[id] = item;
    return Reply::json(item, 201);
  });
  add("PUT", "/me/instruction-templates/*", [data](const RecordedRequest& request) {
    const auto id = parse_int<std::uint64_t>(segments(request)[2]);
    const auto body = object_body(request);
    if (!body) return unprocessable("expected a JSON object");
    // Null is accepted here and means "leave as it is", the same as leaving the key out.
    for (const char* key : {"name", "scope", "content"}) {
      if (!is_string_or_absent(*body, key, true))
        return unprocessable(std::string(key) + " must be a string");
    }
    std::lock_guard lock(data->mutex);
    // An id that did not parse is treated as not found, so both cases share the 404 below.
    const auto it = id ? data->templates.find(*id) : data->templates.end();
    if (it == data->templates.end()) return not_found("Instruction template not found");
    for (const char* key : {"name", "scope", "content"}) {
      // Only strings are copied: {"name": null, "content": "x"} changes the content and keeps the
      // name.
      if (body->contains(key) && (*body)[key].is_string()) it->second[key] = (*body)[key];
    }
    return Reply::json(it->second);
  });
  add("DELETE", "/me/instruction-templates/*", [data](const RecordedRequest& request) {
    const auto id = parse_int<std::uint64_t>(segments(request)[2]);
    std::lock_guard lock(data->mutex);
    // The id is tested first, because it may be empty when the path does not hold a number.
    if (!id || data->templates.erase(*id) == 0) return not_found("Instruction template not found");
    // The reply says "inactive", but the entry is gone from the map, so a later PUT or DELETE of
    // this id gets a 404.
    return Reply::json({{"id", *id}, {"status", "inactive"}});
  });

  add("GET", "/me/instruction-settings", [data](const RecordedRequest&) {
    std::lock_guard lock(data->mutex);
    return Reply::json(data->settings);
  });
  add("PUT", "/me/instruction-settings", [data](const RecordedRequest& request) {
    const auto body = object_body(request);
    if (!body) return unprocessable("expected a JSON object");
    const auto apply = body->find("apply_instructions");
    const auto ids = body->find("active_template_ids");
    if (apply == body->end() || !apply->is_boolean())
      return unprocessable("apply_instructions must be a boolean");
    // Refuses -1, 1.5 and "1", so the conversion to an unsigned id below cannot fail. An empty
    // list is valid and switches all templates off.
    if (ids == body->end() || !ids->is_array() ||
        !std::all_of(ids->begin(), ids->end(), [](const json& v) { return v.is_number_unsigned(); }))
      return unprocessable("active_template_ids must be a list of template ids");
    std::lock_guard lock(data->mutex);
    // The service keeps only ids of existing templates, each once, at most five.
    json kept = json::array();
    for (const json& id : *ids) {
      // Counts the ids kept so far, not those read, so unknown and repeated ids take no place.
      // With templates 1, 2 and 3, the list [3, 9, 3, 1] becomes [3, 1], in the order sent.
      if (kept.size() == kMaxActiveTemplates) break;
      const auto value = id.get<std::uint64_t>();
      if (data->templates.count(value) && std::find(kept.begin(), kept.end(), id) == kept.end())
        kept.push_back(id);
    }
    data->settings = {{"apply_instructions", *apply}, {"active_template_ids", kept}};
    // Returns what was kept, which may be shorter than the list sent, so the client can see which
    // ids were dropped.
    return Reply::json(data->settings);
  });
}

// --- dictation macros ---

std::optional<std::string> macro_field_error(const json& body, bool all_required) {
  for (const char* key : {"name", "content"}) {
    const auto it = body.find(key);
    // The conditional is the whole test: a missing key is a fault only when `all_required` is set,
    // a present one only when it is not a string. Null is thus refused for macros, unlike in the
    // template update.
    if (it == body.end() ? all_required : !it->is_string()) return std::string(key) + " must be a string";
  }
  if (const auto it = body.find("triggers"); it == body.end() ? all_required : !is_string_list(*it))
    return "triggers must be a list of strings";
  // May be missing even on creation, where the macro route then takes true.
  if (const auto it = body.find("enabled"); it != body.end() && !it->is_boolean())
    return "enabled must be a boolean";
  return std::nullopt;
}

std::string lower_ascii(std::string text) {
  // Works byte by byte; std::tolower needs the unsigned char, since a negative value would be
  // undefined for it.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

json suggest_macro(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space closes the last word, which would otherwise never reach the list.
  for (const char c : text + " ") {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::string name;
  // Joins at most three words: "Radio du thorax normale" is named "Radio du thorax", and its
  // trigger is the same in lower case.
  for (std::size_t i = 0; i < words.size() && i < 3; ++i) name += (i ? " " : "") + words[i];
  json variables = json::array();
  // Collects the text between braces: "Bonjour {nom}, le {date}" gives "nom" and "date". A name
  // used twice is listed twice, and an opening brace without a closing one ends the search.
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const auto close = text.find('}', open);
    if (close == std::string::npos) break;
    variables.push_back(text.substr(open + 1, close - open - 1));
  }
  // Happens when the text is empty or all white space. It has to come before the return, because
  // the trigger is made from the name.
  if (name.empty()) name = "Nouveau modèle";
  return {{"name", name},
          {"triggers", {lower_ascii(name)}},
          {"content", text},
          {"variables", variables},
          {"source", "dev-service"}};
}

void add_macro_routes(const AddRoute& add, const std::shared_ptr<UserData>& data) {
  add("GET", "/me/macros", [data](const RecordedRequest&) {
    std::lock_guard lock(data->mutex);
    json out = json::array();
    for (const auto& [id, macro] : data->macros) out.push_back(macro);
    return Reply::json(out);
  });
  add("POST", "/me/macros", [data](const RecordedRequest& request) {
    const auto body = object_body(request);
    if (!body) return unprocessable("expected a JSON object");
    // `true` asks for the name, content and triggers; the update route passes false and so accepts
    // any subset of them.
    if (const auto error = macro_field_error(*body, true)) return unprocessable(*error);
    std::lock_guard lock(data->mutex);
    const std::int64_t id = data->next_macro_id++;
    json macro = {{"id", id},
                  {"name", (*body)["name"]},
                  {"triggers", (*body)["triggers"]},
                  {"content", (*body)["content"]},
                  {"enabled", body->value("enabled", true)}};
    data->macros[id] = macro;
    return Reply::json(macro, 201);
  });
  add("PUT", "/me/macros/*", [data](const RecordedRequest& request) {
    const auto id = parse_int<std::int64_t>(segments(request)[2]);
    const auto body = object_body(request);
    if (!body) return unprocessable("expected a JSON object");
    if (const auto error = macro_field_error(*body, false)) return unprocessable(*error);
    std::lock_guard lock(data->mutex);
    const auto it = id ? data->macros.find(*id) : data->macros.end();
    if (it == data->macros.end()) return not_found("Macro not found");
    for (const auto& [key, value] : body->items()) {
      // Other keys are ignored without an error. That includes "id", so a body cannot make the
      // stored id differ from the map key. The types of these four were checked before the lock
      // was taken.
      if (key == "name" || key == "triggers" || key == "content" || key == "enabled") it->second[key] = value;
    }
    return Reply::json(it->second);
  });
  add("DELETE", "/me/macros/*", [data](const RecordedRequest& request) {
    const auto id = parse_int<std::int64_t>(segments(request)[2]);
    std::lock_guard lock(data->mutex);
    if (!id || data->macros.erase(*id) == 0) return not_found("Macro not found");
    return Reply::json({{"id", *id}, {"status", "deleted"}});
  });
  // Works on the posted text alone and stores nothing; a suggestion becomes a macro only when it
  // is posted to "/me/macros".
  add("POST", "/me/macros/suggest", [](const RecordedRequest& request) {
    const auto body = object_body(request);
    if (!body || !body->contains("text") || !(*body)["text"].is_string())
      return unprocessable("text is required");
    return Reply::json(suggest_macro((*body)["text"].get<std::string>()));
  });
}

// --- content ---

// One help article and one highlighted news item, each with an image of its own.
struct DevContent {
  const char* slug;
  const char* kind;
  int revision;
  const char* asset_id;
  const char* title;
  const char* summary;
  const char* body;  // Markdown; "{asset}" stands for the item's asset reference
  const char* filename;
  const char* svg;
};

// Each body must contain "{asset}", because content_item replaces it without testing that it was
// found.
const DevContent kContent[] = {
    {"getting-started", "help", 12, kAssetId, "Bien démarrer avec la dictée",
     "Raccourcis, double frappe et SpeechMike en deux minutes.",
     "# Bien démarrer\n\nAppuyez deux fois sur **Ctrl** pour dicter, puis encore une fois pour insérer le "
     "texte.\n\n![Le badge]({asset})\n",
     "badge.svg",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"220\" height=\"60\"><rect width=\"220\" "
     "height=\"60\" rx=\"30\" fill=\"#1f2937\"/><circle cx=\"30\" cy=\"30\" r=\"10\" "
     "fill=\"#ef4444\"/></svg>"},
    {"microphone-advice", "news", 3, kNewsAssetId, "Conseils micro dans les Préférences",
     "Les Préférences vous disent quand votre micro est trop faible ou sature.",
     "# Conseils micro\n\nOuvrez les **Préférences** pour voir le niveau de votre micro.\n\n"
     "![Le niveau du micro]({asset})\n",
     "microphone-level.svg",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"40\"><rect width=\"200\" "
     "height=\"40\" fill=\"#e3efe9\"/><rect width=\"120\" height=\"40\" fill=\"#2f7d5b\"/></svg>"},
};

// Accepts either kind of key, so a caller that wants one kind must compare again, as the routes
// below do. The pointer refers to the constant table and stays valid.
const DevContent* find_content(std::string_view slug_or_asset) {
  for (const auto& c : kContent) {
    if (slug_or_asset == c.slug || slug_or_asset == c.asset_id) return &c;
  }
  return nullptr;
}

json content_item(const DevContent& c, const std::string& channel, const std::string& locale) {
  std::string body = c.body;
  // 7 is the length of "{asset}". A body without it would make find return npos and replace throw
  // std::out_of_range. Only the first occurrence is replaced.
  body.replace(body.find("{asset}"), 7, std::string("asset:") + c.asset_id);
  // Goes through string_view because == on two `const char*` would compare addresses rather than
  // text.
  const bool news = std::string_view(c.kind) == "news";
  // The news is always a day old, so that it stays recent whatever the date.
  const std::string published =
      news ? time_util::rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(24))
           : std::string("2026-01-05T09:00:00Z");
  // Channel and locale are copied from the request and do not choose the text, so a request for
  // any locale gets the same French words.
  json item = {{"slug", c.slug},
               {"kind", c.kind},
               {"priority", "info"},
               {"revision_id", c.revision},
               {"revision_number", c.revision},
               {"channel", channel},
               {"publish_at", published},
               {"expires_at", nullptr},
               {"locale", locale},
               {"title", c.title},
               {"summary", c.summary},
               {"asset_ids", {c.asset_id}},
               {"body_markdown", body},
               {"assets",
                {{{"id", c.asset_id},
                  {"kind", "image"},
                  {"filename", c.filename},
                  {"media_type", "image/svg+xml"},
                  {"alt", c.title}}}}};
  if (news) item["documentation"] = {{"highlight", true}, {"action", "settings"}};
  return item;
}

void add_content_routes(const AddRoute& add) {
  add("GET", "/content/feed", [](const RecordedRequest& request) {
    const std::string channel = query_value(request, "channel").value_or("");
    const std::string locale = query_value(request, "locale").value_or("");
    json items = json::array();
    for (const auto& c : kContent) {
      json item = content_item(c, channel, locale);
      // The feed leaves out the body and the asset details, which the item route returns, but
      // keeps asset_ids.
      item.erase("body_markdown");
      item.erase("assets");
      items.push_back(std::move(item));
    }
    return Reply::json({{"channel", channel}, {"count", items.size()}, {"items", items}});
  });
  add("GET", "/content/items/*", [](const RecordedRequest& request) {
    const DevContent* c = find_content(segments(request)[2]);
    // find_content also matches asset ids; without this second test, an item could be fetched
    // through the id of its image.
    if (!c || segments(request)[2] != c->slug) return not_found("Content item not found");
    return Reply::json(content_item(*c, query_value(request, "channel").value_or(""),
                                    query_value(request, "locale").value_or("")));
  });
  add("POST", "/content/assets/*/access", [](const RecordedRequest& request) {
    const DevContent* c = find_content(segments(request)[2]);
    if (!c || segments(request)[2] != c->asset_id) return not_found("Content asset not found");
    // Taking the host from the request makes the link point back to the address and port the
    // client used. The fallback has no port.
    const std::string host = request.header("host").value_or("127.0.0.1");
    // The URL must keep the form of the file route registered below, which serves the image
    // itself.
    return Reply::json(
        {{"asset_id", c->asset_id},
         {"url", "http://" + host + "/content/assets/" + c->asset_id + "/file"},
         {"expires_at", time_util::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(1))}});
  });
  add("GET", "/content/assets/*/file", [](const RecordedRequest& request) {
    const DevContent* c = find_content(segments(request)[2]);
    if (!c || segments(request)[2] != c->asset_id) return not_found("Content asset not found");
    return Reply::text(c->svg, 200, "image/svg+xml");
  });
}

// --- feedback, account and device, bug reports ---

void add_account_routes(const AddRoute& add, const std::shared_ptr<UserData>& data) {
  add("POST", "/actions/feedback/generate-instruction", [](const RecordedRequest& request) {
    const auto body = object_body(request);
    if (!body || !body->contains("user_correction_comment") ||
        !(*body)["user_correction_comment"].is_string())
      return unprocessable("user_correction_comment is required");
    // A missing key becomes null, so absent and non-string values take the same path at the
    // is_string test below.
    const json original = body->value("original_text_snippet", json());
    const json corrected = body->value("corrected_text", json());
    std::string content = (*body)["user_correction_comment"].get<std::string>();
    // The correction is put in front only when both texts are there. Original "cou", corrected
    // "coût" and the comment "Accent oublié." give "Écrire « coût » et non « cou ». Accent
    // oublié."
    if (original.is_string() && corrected.is_string()) {
      content = "Écrire « " + corrected.get<std::string>() + " » et non « " + original.get<std::string>() +
                " ». " + content;
    }
    return Reply::json({{"suggested_instruction_title", "Correction de l'utilisateur"},
                        {"suggested_instruction_content", content},
                        {"workflow_id", request.header("x-workflow-id").value_or("")}});
  });
  add("POST", "/public/account-login-requests", [](const RecordedRequest& request) {
    const auto body = object_body(request);
    if (!body || !body->contains("email") || !(*body)["email"].is_string())
      return unprocessable("email is required");
    const std::string email = (*body)["email"].get<std::string>();
    const auto at = email.find('@');
    // Asks only for something before and after the first "@". A malformed address gets a 400,
    // while a missing or non-string one got a 422 above.
    if (at == std::string::npos || at == 0 || at + 1 == email.size())
      return Reply::json({{"detail", "Adresse e-mail invalide"}}, 400);
    return Reply::json({{"status", "sent"}, {"email", email}, {"expires_in_seconds", 600}});
  });
  // Changes no state, so repeated calls get the same answer with a new time.
  add("DELETE", "/me/device-token", [](const RecordedRequest&) {
    return Reply::json({{"status", "revoked"}, {"revoked_at", now_text()}});
  });
  add("POST", "/bug-reports", [data](const RecordedRequest& request) {
    const MultipartPart* bundle = request.part("bundle_zip");
    const MultipartPart* report_id = request.part("report_id");
    // Tested ahead of the single fields, so that a body of the wrong kind is reported as such and
    // not as a missing bundle.
    if (request.parts.empty()) return unprocessable("expected a multipart/form-data body");
    // The part must have a file name, so a plain text field called "bundle_zip" is refused.
    if (!bundle || !bundle->filename || bundle->body.empty()) return unprocessable("bundle_zip is required");
    if (!report_id || report_id->body.empty()) return unprocessable("report_id is required");
    std::lock_guard lock(data->mutex);
    ++data->bug_reports;
    // Only the size of the bundle goes into the reply; its bytes are not stored.
    json reply = {{"report_id", report_id->body},
                  {"status", "received"},
                  {"received_at", now_text()},
                  {"size_bytes", bundle->body.size()}};
    if (const MultipartPart* title = request.part("title")) reply["title"] = title->body;
    return Reply::json(reply, 201);
  });
}

}  // namespace

void install_dev_user_routes(const AddRoute& add) {
  // Handlers capture copies of this pointer, so the data lives as long as they do. Each call to
  // this function starts with a separate set.
  auto data = std::make_shared<UserData>();
  seed(*data);
  add_template_routes(add, data);
  add_macro_routes(add, data);
  add_content_routes(add);
  add_account_routes(add, data);
}

}  // namespace vellorand::fake_service
