// The front-end's commands on the dictation context session: read it, refresh it, add terms by hand
// (for this dictation or permanently), remove a permanent term, and include, propose or exclude terms;
// and the idle session built from the user's context vocabulary between recordings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "context_capture/dictation_context_session.h"

namespace vellorand::context_capture {

inline constexpr std::size_t kMaxAddedContextTerms = 50;  // values beyond these are ignored

// What the session commands read of the application state, for one call.
struct ContextSessionCommandState {
  context_capture::DictationContextState& context;
  bool mock_backend = false;
  // The `workflow_id` of the active recording, copied under the recording-session lock (none when no
  // recording is active or it has none); fails with "recording session lock poisoned". Empty: no
  // recording is ever active.
  std::function<Result<std::optional<std::string>>()> active_recording_workflow_id;
};

// Builds the idle session from the context vocabulary (the mock vocabulary with the mock back-end on)
// and stores and emits it, unless a recording owns the stored session: then that session is returned
// unchanged and nothing is emitted. The idle session's transient terms survive the refresh.
Result<context_capture::DictationContextSession> refresh_context_session_terms(
    ContextSessionCommandState& state);

// The session replies carry the session's keys in field order.
// `get_dictation_context_session` (synchronous): the stored session, or null (also when the lock is
// poisoned).
json::OrderedJson get_dictation_context_session(ContextSessionCommandState& state);
// `refresh_dictation_context_session`: the recording's session re-read from the service while one is
// active, else the idle session rebuilt.
Result<json::OrderedJson> refresh_dictation_context_session(ContextSessionCommandState& state);
// `add_dictation_context_terms` (`values`, `scope` "permanent" or "temporary").
Result<json::OrderedJson> add_dictation_context_terms(ContextSessionCommandState& state,
                                                      const std::vector<std::string>& values,
                                                      const std::string& scope);
// `delete_dictation_permanent_context_term` (`termId`).
Result<json::OrderedJson> delete_dictation_permanent_context_term(ContextSessionCommandState& state,
                                                                  const std::string& term_id);
// `set_dictation_context_term_status` (`ids`, `status`; synchronous): transient terms only.
Result<json::OrderedJson> set_dictation_context_term_status(ContextSessionCommandState& state,
                                                            const std::vector<std::string>& ids,
                                                            const std::string& status);

}  // namespace vellorand::context_capture
