/*
 * Serves the dictation context endpoints from memory. One store, shared by the routes, holds a
 * vocabulary, the sessions by workflow id and a hash for each scanned document. Handlers that need
 * a header or body check it first and answer 422, and only then take the store's lock, so a
 * malformed request changes nothing. A session copies the settings and accepted personal terms
 * when it is created; completing it adds the words detected in the captured text, filtered through
 * the vocabulary of that moment. Vocabulary edits finish by raising the version and returning the
 * whole vocabulary, and they do not reach sessions that are already open.
 */
#include "fake_service/dev_context_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ids.h"
#include "base/time_util.h"
#include "fake_service/request_parser.h"

namespace vellorand::fake_service {
namespace {

using nlohmann::json;

// Counts terms that are emitted, not words examined: words skipped as already accepted use up none
// of the twelve.
constexpr std::size_t kMaxDetectedTerms = 12;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which UTF-8 bytes become where char is signed. In the default C locale those
// bytes stay as they are, so accented letters still differ by case.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  // Blank text has to be caught here; past this point a non-blank character exists, so the search
  // from the end must succeed.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

Reply detail(std::string text, int status) {
  return Reply::json({{"detail", std::move(text)}}, status);
}

// The pointer reaches into `object` and is good only while that value lives unchanged. Anything
// but an object yields null, so callers can probe malformed bodies without a type check. A key
// present with a JSON null yields a non-null pointer, and so counts as given.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A missing member and one of another type both read as an empty string; callers cannot tell them
// apart.
std::string string_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// An empty array passes, so a request may freeze a session with no values or add no terms.
bool is_string_array(const json* value) {
  return value != nullptr && value->is_array() &&
         std::all_of(value->begin(), value->end(), [](const json& item) { return item.is_string(); });
}

// Words of the captured text that look like names: a capital first letter and three letters or more.
// Returns each word's text (first spelling) and how often it occurs, in order of first appearance.
std::vector<std::pair<std::string, int>> capitalised_words(const std::string& text) {
  std::vector<std::pair<std::string, int>> words;
  // Maps the lower-case spelling to a position in `words`. Positions stay valid when the vector
  // grows, where pointers would not.
  std::map<std::string, std::size_t> index;
  std::string word;
  auto flush = [&] {
    // The capital is required of each occurrence, not just the first: "Anna met anna and Anna"
    // gives Anna a count of 2. The size is in bytes.
    if (word.size() >= 3 && std::isupper(static_cast<unsigned char>(word[0]))) {
      const std::string key = lower(word);
      if (auto found = index.find(key); found != index.end()) {
        ++words[found->second].second;
      } else {
        index.emplace(key, words.size());
        words.emplace_back(word, 1);
      }
    }
    word.clear();
  };
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters; keeping them stops an accented
    // letter from splitting a word. The hyphen keeps compounds such as "Jean-Paul" as one word.
    if (std::isalnum(b) || b >= 0x80 || c == '-') {
      word += c;
    } else {
      flush();
    }
  }
  // A word that runs to the end of the text has no separator after it to flush it.
  flush();
  return words;
}

// The text around the caret that the client captured, as far as the snapshot carries it.
std::string captured_text(const json& raw_context) {
  const json* automation = member(raw_context, "uiAutomation");
  const json* context = automation ? member(*automation, "textContext") : nullptr;
  if (context == nullptr) return {};
  // The spaces keep the last word before the caret from fusing with the selection or the text
  // after it. A word the caret stands inside is therefore seen as two pieces.
  return string_member(*context, "beforeText") + " " + string_member(*context, "selectedText") + " " +
         string_member(*context, "afterText");
}

// The process name is compared without case, the title with it: "WINWORD.EXE" and " Letter " give
// "winword.exe|Letter". One of the two is enough for a key; an empty result means the document
// cannot be identified.
std::string document_key(const json& raw_context) {
  const json* window = member(raw_context, "foregroundWindow");
  if (window == nullptr) return {};
  const std::string process = lower(trim(string_member(*window, "processName")));
  const std::string title = trim(string_member(*window, "title"));
  if (process.empty() && title.empty()) return {};
  return process + "|" + title;
}

// One user's context: the vocabulary, the open sessions and the remembered documents.
class ContextStore {
 public:
  ContextStore() {
    // The seeds cover the different outcomes: accepted personal terms become permanent in a
    // session, the rejected one turns up as "excluded" when detected, and the team term stays out
    // of the permanent list because of its scope.
    terms_ = {
        personal_term("voc-1", "Vellorand", "term", "accepted"),
        personal_term("voc-2", "SpeechMike", "product", "accepted"),
        personal_term("voc-3", "Lorem", "term", "rejected"),
        {{"id", "voc-4"},
         {"value", "Quarterly Review"},
         {"kind", "term"},
         {"scope", "team"},
         {"status", "accepted"}},
    };
    // Ids voc-1 to voc-4 are taken above, so the first added term becomes voc-5.
    next_term_ = 5;
  }

  Reply begin(const RecordedRequest& request) {
    const auto workflow = request.header("x-workflow-id");
    if (!workflow) return missing_workflow();
    const auto body = request.json();
    if (!body || !body->is_object() || string_member(*body, "recording_mode").empty())
      return detail("recording_mode is required", 422);
    std::lock_guard lock(mutex_);
    // Beginning again with the same workflow id replaces the old session, dropping its detected
    // terms and any frozen status.
    sessions_[*workflow] = new_session(*workflow);
    return Reply::json({{"workflow_id", *workflow}, {"status", "ready"}, {"session", sessions_[*workflow]}});
  }

  Reply complete(const RecordedRequest& request) {
    const auto workflow = request.header("x-workflow-id");
    if (!workflow) return missing_workflow();
    const auto body = request.json();
    if (!body || !body->is_object() || member(*body, "raw_context") == nullptr)
      return detail("raw_context is required", 422);
    std::lock_guard lock(mutex_);
    auto session = sessions_.find(*workflow);
    // A completion without an earlier begin is accepted and opens the session itself.
    if (session == sessions_.end()) session = sessions_.emplace(*workflow, new_session(*workflow)).first;
    // The const operator[] does not check for the key; the test above makes this access valid.
    // Detected terms replace those of an earlier completion, while the permanent terms stay as
    // copied at creation.
    session->second["transient_terms"] = detected_terms(captured_text((*body)["raw_context"]));
    session->second["status"] = "ready";
    return Reply::json({{"status", "ready"}, {"session", session->second}});
  }

  Reply get_session(const RecordedRequest& request) {
    const auto workflow = request.header("x-workflow-id");
    if (!workflow) return missing_workflow();
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(*workflow);
    if (session == sessions_.end()) return detail("context session not found", 404);
    return Reply::json(session->second);
  }

  Reply freeze(const RecordedRequest& request) {
    const auto workflow = request.header("x-workflow-id");
    if (!workflow) return missing_workflow();
    const auto body = request.json();
    if (!body || !is_string_array(member(*body, "values")))
      return detail("values must be a list of texts", 422);
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(*workflow);
    if (session == sessions_.end()) return detail("context session not found", 404);
    // Only the status is stored. The values are echoed in the reply and do not appear in a later
    // read of the session.
    session->second["status"] = "frozen";
    return Reply::json({{"workflow_id", *workflow}, {"status", "frozen"}, {"values", (*body)["values"]}});
  }

  Reply remove_session(const RecordedRequest& request) {
    const auto workflow = request.header("x-workflow-id");
    if (!workflow) return missing_workflow();
    std::lock_guard lock(mutex_);
    // erase returns how many entries went, so deleting the same session twice gives 204 and then
    // 404.
    if (sessions_.erase(*workflow) == 0) return detail("context session not found", 404);
    return Reply::empty(204);
  }

  Reply lookup(const RecordedRequest& request) {
    if (!request.header("x-workflow-id")) return missing_workflow();
    const auto body = request.json();
    if (!body || member(*body, "raw_context") == nullptr) return detail("raw_context is required", 422);
    const std::string key = document_key((*body)["raw_context"]);
    std::lock_guard lock(mutex_);
    // Looks only at whether the document was scanned before, not at its content. Documents are not
    // tied to a workflow: one scanned under one id is "ready" for another.
    const char* status = key.empty() ? "unsupported" : documents_.contains(key) ? "ready" : "missing";
    return Reply::json({{"status", status}, {"document_key", key}});
  }

  Reply refresh_document(const RecordedRequest& request) {
    if (!request.header("x-workflow-id")) return missing_workflow();
    const auto body = request.json();
    if (!body || member(*body, "raw_context") == nullptr || member(*body, "document_scan") == nullptr)
      return detail("raw_context and document_scan are required", 422);
    const std::string key = document_key((*body)["raw_context"]);
    const json& scan = (*body)["document_scan"];
    const json* available = member(scan, "available");
    const std::string text = string_member(scan, "text");
    // Comparing with the JSON value true rejects other types too, such as the text "true". These
    // cases are a normal reply rather than an error, and leave the remembered hash untouched.
    if (key.empty() || available == nullptr || *available != true || trim(text).empty())
      return Reply::json({{"status", "unsupported"}, {"cache_hit", false}});
    const std::uint64_t hash = ids::fnv1a64(text);
    std::lock_guard lock(mutex_);
    const auto known = documents_.find(key);
    // Must be worked out before the new hash is stored, or each refresh would look like a hit.
    // Scanning "A", "A", "B" for one document gives false, true, false. The hash covers the
    // untrimmed text, so a change in spacing alone is a miss.
    const bool cache_hit = known != documents_.end() && known->second == hash;
    documents_[key] = hash;
    return Reply::json({{"status", "ready"}, {"cache_hit", cache_hit}, {"document_key", key}});
  }

  Reply vocabulary() {
    std::lock_guard lock(mutex_);
    return Reply::json(vocabulary_json());
  }

  Reply set_settings(const RecordedRequest& request) {
    const auto body = request.json();
    const json* enabled = body ? member(*body, "enabled") : nullptr;
    const std::string mode = body ? string_member(*body, "mode") : std::string();
    // Both fields are checked before either is stored, so a bad mode cannot leave `enabled` half
    // updated.
    if (enabled == nullptr || !enabled->is_boolean()) return detail("enabled must be a boolean", 422);
    if (mode != "automatic" && mode != "review" && mode != "manual")
      return detail("mode must be automatic, review or manual", 422);
    std::lock_guard lock(mutex_);
    enabled_ = enabled->get<bool>();
    mode_ = mode;
    return changed();
  }

  Reply add_terms(const RecordedRequest& request) {
    const auto body = request.json();
    const json* values = body ? member(*body, "values") : nullptr;
    if (!body || !member(*body, "kind") || !(*body)["kind"].is_string() || !is_string_array(values))
      return detail("kind and values are required", 422);
    const std::string kind = (*body)["kind"].get<std::string>();
    std::lock_guard lock(mutex_);
    for (const json& item : *values) {
      const std::string value = trim(item.get<std::string>());
      if (value.empty()) continue;
      // Looking up each item after the previous one was added also catches duplicates within one
      // request. A known term keeps its id, kind and first spelling; it becomes accepted and
      // personal, which brings a rejected or team term into later sessions' permanent list.
      json* existing = find_term_by_value(value);
      if (existing != nullptr) {
        (*existing)["status"] = "accepted";
        (*existing)["scope"] = "personal";
      } else {
        terms_.push_back(personal_term("voc-" + std::to_string(next_term_++), value, kind, "accepted"));
      }
    }
    return changed();
  }

  Reply set_term_status(const RecordedRequest& request, const char* status) {
    const auto body = request.json();
    const json* ids = body ? member(*body, "ids") : nullptr;
    if (!is_string_array(ids)) return detail("ids must be a list of texts", 422);
    std::lock_guard lock(mutex_);
    // Ids that match no term are ignored, and the version still rises.
    for (json& term : terms_)
      if (std::find(ids->begin(), ids->end(), term["id"]) != ids->end()) term["status"] = status;
    return changed();
  }

  Reply delete_term(const RecordedRequest& request) {
    // The path is split before decoding, so an encoded slash inside an id does not cut it short.
    const std::string id = percent_decode(request.path.substr(request.path.rfind('/') + 1), false);
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(terms_.begin(), terms_.end(), [&](const json& term) { return term["id"] == id; });
    if (found == terms_.end()) return detail("context term not found", 404);
    terms_.erase(found);
    return changed();
  }

 private:
  static json personal_term(std::string id, std::string value, std::string kind, std::string status) {
    return {{"id", std::move(id)},
            {"value", std::move(value)},
            {"kind", std::move(kind)},
            {"scope", "personal"},
            {"status", std::move(status)}};
  }

  static Reply missing_workflow() { return detail("x-workflow-id header is required", 422); }

  // Callers hold mutex_.
  json* find_term_by_value(const std::string& value) {
    // Compares without case and returns a pointer into `terms_`, which adding or erasing a term
    // can invalidate.
    for (json& term : terms_)
      if (lower(term["value"].get<std::string>()) == lower(value)) return &term;
    return nullptr;
  }

  json vocabulary_json() const {
    return {{"settings", {{"enabled", enabled_}, {"mode", mode_}}},
            {"state", {{"active_document", nullptr}, {"terms", terms_}, {"version", version_}}},
            {"updated_at", updated_at_ ? json(*updated_at_) : json(nullptr)}};
  }

  // Callers hold mutex_. Counts accepted edit requests, not real differences: repeating the same
  // settings takes version 2 to 3 as well. `updated_at` stays null until the first call.
  Reply changed() {
    ++version_;
    updated_at_ = time_util::rfc3339_utc(std::chrono::system_clock::now());
    return Reply::json(vocabulary_json());
  }

  // Callers hold mutex_, since this reads the vocabulary and settings. The terms are copied, so an
  // edit made later shows only in sessions created after it.
  json new_session(const std::string& workflow) const {
    json permanent = json::array();
    for (const json& term : terms_) {
      if (term["scope"] != "personal" || term["status"] != "accepted") continue;
      permanent.push_back({{"id", term["id"]},
                           {"value", term["value"]},
                           {"kind", term["kind"]},
                           {"source", "permanent"},
                           {"status", "included"}});
    }
    return {{"workflow_id", workflow},      {"status", "ready"},
            {"enabled", enabled_},          {"mode", mode_},
            {"permanent_terms", permanent}, {"transient_terms", json::array()}};
  }

  json detected_terms(const std::string& text) const {
    json terms = json::array();
    if (!enabled_ || mode_ == "manual") return terms;
    for (const auto& [word, count] : capitalised_words(text)) {
      if (terms.size() == kMaxDetectedTerms) break;
      const std::string key = lower(word);
      std::optional<std::string> vocabulary_status;
      for (const json& term : terms_)
        if (lower(term["value"].get<std::string>()) == key)
          vocabulary_status = term["status"].get<std::string>();
      if (vocabulary_status == "accepted") continue;  // already a permanent term
      // A rejection is tested first and so wins even in automatic mode. In review mode with the
      // seeded vocabulary, "Lorem Berlin Berlin Munich Vellorand" gives Lorem excluded, Berlin
      // included and Munich proposed; Vellorand was skipped above.
      std::string status = vocabulary_status == "rejected"      ? "excluded"
                           : mode_ == "automatic" || count >= 2 ? "included"
                                                                : "proposed";
      // The id comes from the lower-case word, so the same word has the same id in each session,
      // however it is capitalised.
      terms.push_back({{"id", "det-" + ids::hex(ids::fnv1a64(key), 8)},
                       {"value", word},
                       {"kind", "term"},
                       {"source", "detected"},
                       {"status", std::move(status)}});
    }
    return terms;
  }

  // Guards all the fields below; the private helpers that touch them do not lock, as the mutex is
  // not recursive.
  std::mutex mutex_;
  bool enabled_ = true;
  std::string mode_ = "review";
  std::vector<json> terms_;
  int next_term_ = 1;
  int version_ = 2;
  std::optional<std::string> updated_at_;
  std::map<std::string, json> sessions_;            // by workflow id
  std::map<std::string, std::uint64_t> documents_;  // document key -> hash of the scanned text
};

}  // namespace

void install_dev_context_routes(const RouteAdder& add) {
  // Each route's handler keeps a shared_ptr to the store, so it outlives this function for as long
  // as a route remains.
  auto store = std::make_shared<ContextStore>();
  auto bind = [&](const char* method, const char* path,
                  Reply (ContextStore::*handler)(const RecordedRequest&)) {
    add(method, path,
        [store, handler](const RecordedRequest& request) { return ((*store).*handler)(request); });
  };
  bind("POST", "/transcriptions/context/begin", &ContextStore::begin);
  bind("POST", "/transcriptions/context/complete", &ContextStore::complete);
  bind("GET", "/transcriptions/context/session", &ContextStore::get_session);
  bind("PUT", "/transcriptions/context/session", &ContextStore::freeze);
  bind("DELETE", "/transcriptions/context/session", &ContextStore::remove_session);
  bind("POST", "/transcriptions/context/document-memory/lookup", &ContextStore::lookup);
  bind("POST", "/transcriptions/context/document-memory/refresh", &ContextStore::refresh_document);
  // Takes no request, so its signature does not fit `bind`; the accept and reject routes below are
  // written out because they pass a fixed status as well.
  add("GET", "/me/context", [store](const RecordedRequest&) { return store->vocabulary(); });
  bind("PUT", "/me/context/settings", &ContextStore::set_settings);
  bind("POST", "/me/context/terms", &ContextStore::add_terms);
  add("POST", "/me/context/terms/accept",
      [store](const RecordedRequest& request) { return store->set_term_status(request, "accepted"); });
  add("POST", "/me/context/terms/reject",
      [store](const RecordedRequest& request) { return store->set_term_status(request, "rejected"); });
  bind("DELETE", "/me/context/terms/*", &ContextStore::delete_term);
}

}  // namespace vellorand::fake_service
