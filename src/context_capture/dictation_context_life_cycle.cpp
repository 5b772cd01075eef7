/*
 * Carries the dictation context through a recording, keeping the shared session slot and the
 * service's session in step. Fetch links the two: it reads the service's session and merges it
 * into the slot, and freeze calls it repeatedly before sending the included values back. Requests
 * run with the slot unlocked, so another recording can take the slot over meanwhile; the code that
 * follows a request therefore compares workflow ids before it changes the slot. Reset fills the
 * slot and clear empties it, while begin and cleanup only talk to the service.
 */
#include "context_capture/dictation_context_life_cycle.h"

#include <utility>
#include <vector>

#include "base/log.h"

namespace vellorand::context_capture {
namespace {

constexpr const char* kSessionPath = "/transcriptions/context/session";

std::shared_ptr<spdlog::logger> command_log() {
  return log::get("app_lib::commands");
}

// Shared by the GET, PUT and DELETE of the session, which differ only in method, body and whether
// the reply body is read; the workflow id tells the service whose session is meant.
backend::DirectRequest session_request(backend::HttpMethod method, const std::string& workflow_id) {
  backend::DirectRequest request;
  request.method = method;
  request.path = kSessionPath;
  request.workflow_id = workflow_id;
  return request;
}

// The values sent with the freeze: included transient terms of this workflow's session, in order.
Result<std::vector<std::string>> included_values(ContextSessionSlot& slot, const std::string& workflow_id) {
  auto guard = slot.lock();
  if (!guard.ok()) return Err{std::string(kContextSessionLockError)};
  std::vector<std::string> values;
  const std::optional<DictationContextSession>& stored = **guard;
  // The slot may have been emptied or given to another recording during the polling. That is not
  // an error here: the list stays empty and the freeze sends [].
  if (stored && stored->workflow_id == workflow_id) {
    for (const DictationContextTerm& term : stored->transient_terms)
      if (term.status == "included") values.push_back(term.value);
  }
  return values;
}

}  // namespace

void reset_dictation_context_session(DictationContextState& state, const std::string& workflow_id) {
  DictationContextSession session;
  session.workflow_id = workflow_id;
  session.status = "pending";
  if (auto guard = state.session.lock(); guard.ok()) {
    // Only the idle session hands anything on, so terms of an earlier recording still in the slot
    // do not leak into this one. Permanent terms are not carried either; they come with the first
    // merged reply.
    if (const auto& stored = **guard; stored && stored->is_idle()) {
      session.mode = stored->mode;
      session.enabled = stored->enabled;
      for (const DictationContextTerm& term : stored->transient_terms) {
        // Counts the terms carried, not those scanned: with 10 detected and 90 manual terms, the
        // first 80 manual ones are kept and the loop stops at the next term.
        if (session.transient_terms.size() == kMaxContextTerms) break;
        if (term.source == "manual") session.transient_terms.push_back(term);
      }
    }
  }
  // The first guard ended with its if statement, so the lock is taken afresh here. A clone is
  // stored because the local session is still needed for the event.
  if (auto guard = state.session.lock(); guard.ok()) **guard = session.clone();
  emit_dictation_context_session(state.events, session);
}

backend::RequestResult begin_context_prefetch(const backend::BackendClient& client,
                                              const std::string& workflow_id, std::string_view recording_mode,
                                              std::optional<std::uint64_t> profile_id) {
  backend::DirectRequest request;
  request.method = backend::HttpMethod::post;
  request.path = "/transcriptions/context/begin";
  request.workflow_id = workflow_id;
  // A missing profile is sent as an explicit null, while a profile id of 0 is a present value and
  // is sent as 0.
  request.json_body = json::to_text(json::Json{
      {"profile_id", profile_id ? json::Json(*profile_id) : json::Json(nullptr)},
      {"recording_mode", recording_mode},
  });
  return backend::send_request(client, request);
}

Result<DictationContextSession> fetch_dictation_context_session(DictationContextState& state,
                                                                const std::string& workflow_id) {
  auto client = clone_service_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  // The reply is read from its text: the decoded value would keep one of two duplicated keys.
  const backend::RequestWithText reply =
      backend::send_request_keeping_text(*client, session_request(backend::HttpMethod::get, workflow_id));
  if (!reply.result.ok()) return Err{reply.result.failure().text()};
  // Returns nothing for an unreadable reply as well as for a refused merge, so both end in the
  // same error below; only the unreadable case leaves its reason in the debug log.
  auto merged = apply_dictation_context_session(state, std::string_view(reply.body_text));
  if (!merged) return Err{std::string(kContextSessionNoLongerActive)};
  return std::move(*merged);
}

Result<void> freeze_dictation_context_session(DictationContextState& state, const std::string& workflow_id) {
  // No lock is held while polling: the commands and the context capture may change the session
  // between polls, and the values are collected only once polling ends.
  for (int poll = 0; poll < kFreezePollLimit; ++poll) {
    // One failed poll ends the freeze without a retry. This also stops the polling once another
    // workflow has taken the slot, because the merge is then refused.
    auto session = fetch_dictation_context_session(state, workflow_id);
    if (!session.ok()) {
      command_log()->warn("Context session refresh failed before freeze: {}", session.error());
      return Err{"context session refresh failed: " + session.error()};
    }
    // Ready on the third poll costs two waits, 250 ms. If it never becomes ready, all 40 waits add
    // up to 5 seconds besides the requests, and the freeze goes on regardless.
    if (session->status == "ready") break;
    state.clock.sleep_for(kFreezePollInterval);
  }

  // Read from the slot rather than from the last fetched session, so that a status changed after
  // the last poll still counts.
  auto values = included_values(state.session, workflow_id);
  if (!values.ok()) return Err{values.error()};
  auto client = clone_service_client(state.backend);
  if (!client.ok()) return Err{client.error()};

  backend::DirectRequest request = session_request(backend::HttpMethod::put, workflow_id);
  request.json_body = json::to_text(json::Json{{"values", *values}});
  backend::RequestResult reply = backend::send_request(*client, request);
  // Returning here leaves the stored status as it was: "frozen" is set only after the service has
  // accepted the values.
  if (!reply.ok()) return Err{reply.failure().text()};

  // The service is already frozen at this point, so a poisoned lock or a replaced session merely
  // skips the local update and the call still succeeds.
  if (auto guard = state.session.lock(); guard.ok()) {
    if (auto& stored = **guard; stored && stored->workflow_id == workflow_id) {
      stored->status = "frozen";
      // Emitted before the lock is released so that no later change can reach the windows first.
      emit_dictation_context_session(state.events, stored);
    }
  }
  return {};
}

void cleanup_dictation_context_session(DictationContextState& state, const std::string& workflow_id) {
  auto client = clone_service_client(state.backend);
  if (!client.ok()) return;
  backend::DirectRequest request = session_request(backend::HttpMethod::del, workflow_id);
  // Only success or failure matters for the removal, so the reply body is not read.
  request.read_reply_body = false;
  backend::RequestResult reply = backend::send_request(*client, request);
  if (!reply.ok()) {
    command_log()->warn("Context session cleanup failed for workflow_id={}: {}", workflow_id,
                        reply.failure().text());
  }
}

void clear_dictation_context_session(DictationContextState& state, const std::string& workflow_id) {
  auto guard = state.session.lock();
  if (!guard.ok()) return;
  auto& stored = **guard;
  // Protects a newer recording's session from a late clear of the old one. It also makes a
  // repeated clear do nothing, without a second null event.
  if (!stored || stored->workflow_id != workflow_id) return;
  // With the slot empty, a late service reply for this workflow can no longer be merged, because a
  // merge needs a stored session with the same id.
  stored.reset();
  // Emitted before the lock is released: a newer recording's session cannot be overtaken by this null.
  emit_dictation_context_session(state.events, std::nullopt);
}

}  // namespace vellorand::context_capture
