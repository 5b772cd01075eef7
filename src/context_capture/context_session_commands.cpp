#include "context_capture/context_session_commands.h"

#include <set>
#include <utility>

#include "base/env.h"
#include "base/ids.h"
#include "context_capture/context_vocabulary_commands.h"
#include "context_capture/dictation_context_life_cycle.h"

namespace vellorand::context_capture {
namespace {

using context_capture::DictationContextSession;
using context_capture::DictationContextTerm;
using context_capture::kContextSessionLockError;
using context_capture::kMaxContextTerms;

constexpr std::string_view kNoActiveSession = "no active dictation context session";

Result<json::OrderedJson> reply(Result<DictationContextSession> session) {
  if (!session.ok()) return Err{session.error()};
  return context_capture::to_ordered_json(*session);
}

void emit(ContextSessionCommandState& state, const DictationContextSession& session) {
  context_capture::emit_dictation_context_session(state.context.events, session);
}

// The stored session's workflow id, taken under the lock.
Result<std::string> stored_workflow_id(ContextSessionCommandState& state) {
  auto guard = state.context.session.lock();
  if (!guard.ok()) return Err{std::string(kContextSessionLockError)};
  const auto& stored = **guard;
  if (!stored) return Err{std::string(kNoActiveSession)};
  return stored->workflow_id;
}

// Runs `change` on the stored session under its lock, then emits and returns a copy of the result.
template <class Change>
Result<DictationContextSession> change_stored_session(ContextSessionCommandState& state, Change&& change) {
  DictationContextSession copy;
  {
    auto guard = state.context.session.lock();
    if (!guard.ok()) return Err{std::string(kContextSessionLockError)};
    auto& stored = **guard;
    if (!stored) return Err{std::string(kNoActiveSession)};
    change(*stored);
    copy = stored->clone();
  }
  emit(state, copy);
  return copy;
}

// After a vocabulary change on the service, the session is re-read where it now comes from.
Result<DictationContextSession> reread_session(ContextSessionCommandState& state,
                                               const std::string& workflow_id) {
  if (workflow_id == context_capture::kIdleWorkflowId) return refresh_context_session_terms(state);
  return context_capture::fetch_dictation_context_session(state.context, workflow_id);
}

Result<json::Json> context_vocabulary(ContextSessionCommandState& state) {
  if (state.mock_backend) return mock_context_vocabulary();
  auto client = context_capture::clone_service_client(state.context.backend);
  if (!client.ok()) return Err{client.error()};
  return get_context_vocabulary_request(*client).into_result();
}

bool is_string(const json::Json* value, std::string_view expected = {}) {
  return value != nullptr && value->is_string() &&
         (expected.empty() || value->get_ref<const std::string&>() == expected);
}

// The user's accepted personal terms, the first of equal keys, at most 80.
std::vector<DictationContextTerm> permanent_terms_of(const json::Json& vocabulary) {
  std::vector<DictationContextTerm> terms;
  const json::Json* vocabulary_state = json::find_member(vocabulary, "state");
  const json::Json* listed = vocabulary_state ? json::find_member(*vocabulary_state, "terms") : nullptr;
  if (listed == nullptr || !listed->is_array()) return terms;
  std::set<std::string> used_keys;
  for (const json::Json& element : *listed) {
    if (terms.size() >= kMaxContextTerms) break;
    if (!is_string(json::find_member(element, "scope"), "personal") ||
        !is_string(json::find_member(element, "status"), "accepted"))
      continue;
    const json::Json* value = json::find_member(element, "value");
    if (!is_string(value)) continue;
    const std::string trimmed(env::trim_unicode(value->get_ref<const std::string&>()));
    std::string key = context_capture::context_term_key(trimmed);
    if (key.empty() || !used_keys.insert(key).second) continue;
    const json::Json* id = json::find_member(element, "id");
    const json::Json* kind = json::find_member(element, "kind");
    DictationContextTerm term;
    term.id = is_string(id) ? id->get<std::string>() : "permanent-" + key;
    term.value = trimmed;
    term.kind = is_string(kind) ? kind->get<std::string>() : "term";
    term.source = "permanent";
    term.status = "included";
    terms.push_back(std::move(term));
  }
  return terms;
}

}  // namespace

Result<DictationContextSession> refresh_context_session_terms(ContextSessionCommandState& state) {
  std::vector<DictationContextTerm> kept_transient;
  {
    auto guard = state.context.session.lock();
    if (!guard.ok()) return Err{std::string(kContextSessionLockError)};
    if (const auto& stored = **guard; stored && stored->is_idle()) kept_transient = stored->transient_terms;
  }

  auto vocabulary = context_vocabulary(state);
  if (!vocabulary.ok()) return Err{vocabulary.error()};

  DictationContextSession idle;
  idle.workflow_id = std::string(context_capture::kIdleWorkflowId);
  idle.status = "ready";
  std::optional<std::string> mode;
  if (const json::Json* settings = json::find_member(*vocabulary, "settings");
      settings && settings->is_object()) {
    const json::Json* enabled = json::find_member(*settings, "enabled");
    idle.enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
    if (const json::Json* candidate = json::find_member(*settings, "mode"); is_string(candidate))
      mode = candidate->get<std::string>();
  }
  idle.mode = (mode == "automatic" || mode == "review" || mode == "manual") ? *mode : "review";
  idle.permanent_terms = permanent_terms_of(*vocabulary);
  idle.transient_terms = std::move(kept_transient);

  DictationContextSession result = idle;
  if (auto guard = state.context.session.lock(); guard.ok()) {
    auto& stored = **guard;
    if (!stored || stored->is_idle()) {
      stored = idle.clone();
    } else {
      // A recording owns the session: the vocabulary reaches it through the service's session instead.
      result = stored->clone();
    }
  }
  if (result.is_idle()) emit(state, result);
  return result;
}

json::OrderedJson get_dictation_context_session(ContextSessionCommandState& state) {
  auto guard = state.context.session.lock();
  if (!guard.ok() || !**guard) return json::OrderedJson(nullptr);
  return context_capture::to_ordered_json(***guard);
}

Result<json::OrderedJson> refresh_dictation_context_session(ContextSessionCommandState& state) {
  std::optional<std::string> workflow_id;
  if (state.active_recording_workflow_id) {
    auto active = state.active_recording_workflow_id();
    if (!active.ok()) return Err{active.error()};
    workflow_id = std::move(*active);
  }
  if (workflow_id)
    return reply(context_capture::fetch_dictation_context_session(state.context, *workflow_id));
  return reply(refresh_context_session_terms(state));
}

Result<json::OrderedJson> add_dictation_context_terms(ContextSessionCommandState& state,
                                                      const std::vector<std::string>& values,
                                                      const std::string& scope) {
  std::vector<std::string> cleaned;
  for (std::size_t i = 0; i < values.size() && i < kMaxAddedContextTerms; ++i) {
    std::string value = context_capture::collapse_white_space(values[i]);
    if (!value.empty()) cleaned.push_back(std::move(value));
  }
  if (cleaned.empty()) return Err{"at least one context term is required"};
  if (scope != "permanent" && scope != "temporary") return Err{"invalid dictation context scope"};
  const bool permanent = scope == "permanent";

  if (permanent && !state.mock_backend) {
    auto workflow_id = stored_workflow_id(state);
    if (!workflow_id.ok()) return Err{workflow_id.error()};
    auto client = context_capture::clone_service_client(state.context.backend);
    if (!client.ok()) return Err{client.error()};
    backend::RequestResult added = add_context_terms_request(*client, cleaned, "term");
    if (!added.ok()) return Err{added.failure().text()};
    return reply(reread_session(state, *workflow_id));
  }

  return reply(change_stored_session(state, [&](DictationContextSession& session) {
    std::set<std::string> keys;
    for (const auto* list : {&session.permanent_terms, &session.transient_terms})
      for (const DictationContextTerm& term : *list)
        keys.insert(context_capture::context_term_key(term.value));
    for (const std::string& value : cleaned) {
      std::string key = context_capture::context_term_key(value);
      if (key.empty() || !keys.insert(std::move(key)).second) continue;
      if (session.term_count() >= kMaxContextTerms) break;
      DictationContextTerm term;
      term.id = "manual-" + ids::new_uuid_v4();
      term.value = value;
      term.kind = "term";
      term.source = permanent ? "permanent" : "manual";
      term.status = "included";
      (permanent ? session.permanent_terms : session.transient_terms).push_back(std::move(term));
    }
  }));
}

Result<json::OrderedJson> delete_dictation_permanent_context_term(ContextSessionCommandState& state,
                                                                  const std::string& term_id) {
  auto workflow_id = stored_workflow_id(state);
  if (!workflow_id.ok()) return Err{workflow_id.error()};

  if (state.mock_backend) {
    return reply(change_stored_session(state, [&](DictationContextSession& session) {
      std::erase_if(session.permanent_terms,
                    [&](const DictationContextTerm& term) { return term.id == term_id; });
    }));
  }

  auto client = context_capture::clone_service_client(state.context.backend);
  if (!client.ok()) return Err{client.error()};
  backend::RequestResult deleted = delete_context_term_request(*client, term_id);
  if (!deleted.ok()) return Err{deleted.failure().text()};
  return reply(reread_session(state, *workflow_id));
}

Result<json::OrderedJson> set_dictation_context_term_status(ContextSessionCommandState& state,
                                                            const std::vector<std::string>& ids,
                                                            const std::string& status) {
  if (status != "included" && status != "proposed" && status != "excluded")
    return Err{"invalid dictation context term status"};
  const std::set<std::string> wanted(ids.begin(), ids.end());
  return reply(change_stored_session(state, [&](DictationContextSession& session) {
    for (DictationContextTerm& term : session.transient_terms)
      if (wanted.contains(term.id)) term.status = status;
  }));
}

}  // namespace vellorand::context_capture
