/*
 * Turns the service's session JSON into records, merges them into the stored session and tells the
 * windows. A reply's text goes through the strict parser and the record readers, then
 * merge_service_session combines it with the slot's content under the session lock, and the result
 * is stored and emitted. The readers report bad input by throwing, which
 * read_dictation_context_session turns into a Result. Terms are matched by a normalized key rather
 * than by id, so spelling differences in case or spacing do not separate them.
 */
#include "context_capture/dictation_context_session.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"

namespace vellorand::context_capture {
namespace {

constexpr std::string_view kTermRecord = "DictationContextTerm";
constexpr std::string_view kSessionRecord = "DictationContextSession";

// The field list gives the order used when the record arrives as an array, so reordering it would
// change the meaning of such input. Failures leave as a JsonError and so abandon the whole session
// being read.
DictationContextTerm read_term(const json::Json& value) {
  const json::RecordReader reader(value, std::string(kTermRecord),
                                  {"id", "value", "kind", "source", "status"});
  DictationContextTerm term;
  term.id = reader.required<std::string>("id");
  term.value = reader.required<std::string>("value");
  // These fallbacks repeat the defaults of the struct's members; a change to one needs the same
  // change to the other.
  term.kind = reader.value_or<std::string>("kind", "term");
  term.source = reader.value_or<std::string>("source", "detected");
  term.status = reader.value_or<std::string>("status", "proposed");
  return term;
}

std::vector<DictationContextTerm> read_terms(const json::RecordReader& reader, std::string_view key) {
  std::vector<DictationContextTerm> terms;
  // An absent list reads as empty, so a session without terms is valid.
  for (const json::Json& item : reader.value_or<std::vector<json::Json>>(key, {}))
    terms.push_back(read_term(item));
  return terms;
}

DictationContextSession read_session(const json::Json& value) {
  const json::RecordReader reader(
      value, std::string(kSessionRecord),
      {"workflow_id", "status", "enabled", "mode", "permanent_terms", "transient_terms"});
  DictationContextSession session;
  // Without these two fields the session cannot be used: the id decides whether it may be merged,
  // and the status tells the freeze when to stop polling.
  session.workflow_id = reader.required<std::string>("workflow_id");
  session.status = reader.required<std::string>("status");
  session.enabled = reader.value_or<bool>("enabled", false);
  session.mode = reader.value_or<std::string>("mode", "review");
  session.permanent_terms = read_terms(reader, "permanent_terms");
  session.transient_terms = read_terms(reader, "transient_terms");
  return session;
}

// One writer for both orders: an OrderedJson keeps the insertion (field) order, a Json sorts.
template <class J>
J write_term(const DictationContextTerm& term) {
  J out = J::object();
  out["id"] = term.id;
  out["value"] = term.value;
  out["kind"] = term.kind;
  out["source"] = term.source;
  out["status"] = term.status;
  return out;
}

template <class J>
J write_terms(const std::vector<DictationContextTerm>& terms) {
  // Starting from an explicit array makes an empty term list come out as [] for the windows.
  J out = J::array();
  for (const DictationContextTerm& term : terms) out.push_back(write_term<J>(term));
  return out;
}

template <class J>
J write_session(const DictationContextSession& session) {
  J out = J::object();
  out["workflow_id"] = session.workflow_id;
  out["status"] = session.status;
  out["enabled"] = session.enabled;
  out["mode"] = session.mode;
  out["permanent_terms"] = write_terms<J>(session.permanent_terms);
  out["transient_terms"] = write_terms<J>(session.transient_terms);
  return out;
}

std::shared_ptr<spdlog::logger> command_log() {
  return log::get("app_lib::commands");
}

}  // namespace

Result<DictationContextSession> read_dictation_context_session(const json::Json& value) {
  // The boundary between the throwing readers and the Result the callers expect; only JsonError is
  // converted, other exceptions pass through.
  try {
    return read_session(value);
  } catch (const json::JsonError& e) {
    return Err{e.what()};
  }
}

Result<DictationContextSession> parse_dictation_context_session(std::string_view text) {
  auto value = json::try_parse(text);
  // The parser knows nothing of the record being read, so its name is put in front of the error
  // here.
  if (!value.ok()) return Err{std::string(kSessionRecord) + ": " + value.error()};
  return read_dictation_context_session(*value);
}

json::OrderedJson to_ordered_json(const DictationContextSession& session) {
  return write_session<json::OrderedJson>(session);
}

json::OrderedJson to_ordered_json(const DictationContextTerm& term) {
  return write_term<json::OrderedJson>(term);
}

json::Json to_event_json(const DictationContextSession& session) {
  return write_session<json::Json>(session);
}

// A run of white space is only remembered, and written as one space when more text follows. For a
// text of two spaces, "Foo", a tab, a space, "bar" and a space, the result is "Foo bar".
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t space = env::unicode_space_length(text, at); space > 0) {
      // Still false while nothing has been written, which is what drops leading white space.
      pending_space = !out.empty();
      at += space;
      continue;
    }
    // An ill-formed sequence is kept as it stands: it is not white space.
    const std::size_t length = utf8::step(text, at).length;
    // Written just before the next piece, so white space at the end of the text never reaches the
    // output.
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string context_term_key(std::string_view value) {
  // For example, "New  York" with two spaces and "new york" give the same key. The key is for
  // comparing only; terms keep their own spelling in value.
  return platform::unicode_lower(collapse_white_space(value));
}

void truncate_to_term_limit(DictationContextSession& session) {
  if (session.permanent_terms.size() > kMaxContextTerms) session.permanent_terms.resize(kMaxContextTerms);
  // Cannot wrap below zero, because the permanent terms were cut to the limit first. With 30
  // permanent and 60 transient terms the room is 50, so the last 10 transient ones go; with 90
  // permanent terms, 80 stay and no transient one does.
  const std::size_t transient_room = kMaxContextTerms - session.permanent_terms.size();
  if (session.transient_terms.size() > transient_room) session.transient_terms.resize(transient_room);
}

std::optional<DictationContextSession> merge_service_session(
    const std::optional<DictationContextSession>& stored, DictationContextSession incoming) {
  if (!stored || stored->workflow_id != incoming.workflow_id) return std::nullopt;

  std::map<std::string, std::string> local_status;
  // When stored terms share a key, the status of the later one is used.
  for (const DictationContextTerm& term : stored->transient_terms)
    local_status[context_term_key(term.value)] = term.status;
  std::set<std::string> incoming_keys;
  for (DictationContextTerm& term : incoming.transient_terms) {
    std::string key = context_term_key(term.value);
    // Takes over the status alone: if "Foo" is excluded locally and the service sends "foo" as
    // proposed, the result is the service's term, with its id and spelling, marked excluded.
    if (auto found = local_status.find(key); found != local_status.end()) term.status = found->second;
    incoming_keys.insert(std::move(key));
  }
  for (const DictationContextTerm& term : stored->transient_terms) {
    // A manual term the service already lists is not added twice. A stored term from another
    // source that the service no longer lists is dropped.
    if (term.source == "manual" && !incoming_keys.contains(context_term_key(term.value)))
      incoming.transient_terms.push_back(term);
  }
  // Done last, so that the limit covers the appended terms too. They stand at the end and are cut
  // first: if the service sends 20 permanent and 60 transient terms, none of them fits.
  truncate_to_term_limit(incoming);
  return incoming;
}

Result<backend::BackendClient> clone_service_client(Guarded<backend::BackendClient>& backend) {
  auto guard = backend.lock();
  if (!guard.ok()) return Err{std::string(kBackendLockPoisoned)};
  // The guard lives until the copy is made, so the client cannot be replaced halfway through; the
  // caller then sends its request on the copy with no lock held.
  return guard->get().clone();
}

void emit_dictation_context_session(window_events::WindowEvents* events,
                                    const std::optional<DictationContextSession>& session) {
  if (!events) return;
  // Callers emit after they have changed the slot, and some while holding its lock, so a failed
  // delivery must not escape and cut their work short.
  try {
    (void)events->emit_to_all_windows(kDictationContextSessionEvent,
                                      session ? to_event_json(*session) : json::Json(nullptr));
  } catch (const std::exception& e) {
    // An emit failure is the shell's to report; the session itself is unaffected.
    command_log()->debug("dictation_context_session emit failed: {}", e.what());
  }
}

std::optional<DictationContextSession> apply_dictation_context_session(DictationContextState& state,
                                                                       std::string_view text) {
  // Parsed before the session lock is taken, so unreadable text never touches the slot.
  auto incoming = parse_dictation_context_session(text);
  if (!incoming.ok()) {
    command_log()->debug("Dictation context session not applied: {}", incoming.error());
    return std::nullopt;
  }
  return apply_dictation_context_session(state, std::move(incoming).value());
}

std::optional<DictationContextSession> apply_dictation_context_session(DictationContextState& state,
                                                                       DictationContextSession incoming) {
  // Declared outside the block so that it outlives the lock: the slot gets a clone, and this copy
  // is emitted and returned once the lock is released.
  std::optional<DictationContextSession> merged;
  {
    auto guard = state.session.lock();
    if (!guard.ok()) return std::nullopt;
    // The workflow check inside the merge and the store below run under one lock, so the slot
    // cannot pass to another recording between them.
    merged = merge_service_session(**guard, std::move(incoming));
    if (!merged) return std::nullopt;
    **guard = merged->clone();
  }
  emit_dictation_context_session(state.events, merged);
  return merged;
}

}  // namespace vellorand::context_capture
