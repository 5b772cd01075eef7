// The dictation context over the life of one recording: the local session reset at the start, the
// service told that a dictation begins, the service's session read and merged, frozen before the
// upload, and removed on both sides afterwards.
//
// Order used by the recording workflows: reset, begin (a failure abandons the start), the context
// capture while recording, freeze before the upload (a failure only costs the context terms),
// cleanup and clear at the end. None of these has a mock answer: they always reach the service.
// Every operation may run on any task; none holds a lock across a request or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/request.h"
#include "base/result.h"
#include "context_capture/dictation_context_session.h"

namespace vellorand::context_capture {

// The freeze asks the service this many times for a "ready" session, waiting this long after each
// poll that is not ready, before it freezes whatever the service holds.
inline constexpr int kFreezePollLimit = 40;
inline constexpr std::chrono::milliseconds kFreezePollInterval{125};

inline constexpr std::string_view kContextSessionNoLongerActive =
    "dictation context session is no longer active";

// Stores and emits a new "pending" session for the workflow. From the idle session it carries the
// mode, the enabled switch and the first 80 hand-added ("manual") terms; from anything else nothing.
// A poisoned lock: nothing is carried or stored, the new session is still emitted.
void reset_dictation_context_session(DictationContextState& state, const std::string& workflow_id);

// POST /transcriptions/context/begin {"profile_id": id or null, "recording_mode": mode} with the
// workflow id. The reply's JSON, or the failure whose `BackendError` text aborts a recording start.
backend::RequestResult begin_context_prefetch(const backend::BackendClient& client,
                                              const std::string& workflow_id, std::string_view recording_mode,
                                              std::optional<std::uint64_t> profile_id);

// GET /transcriptions/context/session for the workflow, merged into the stored session. Fails with
// "backend lock poisoned", the `BackendError` text, or "dictation context session is no longer active"
// when the reply was not applied (another workflow stored, nothing stored, unreadable session).
Result<DictationContextSession> fetch_dictation_context_session(DictationContextState& state,
                                                                const std::string& workflow_id);

// Polls the service's session until it is "ready" (at most 40 polls, 125 ms after each one that is
// not), then PUTs {"values": the included transient terms of the stored session when it belongs to
// this workflow, else []} and marks the stored session "frozen". A failed poll fails with
// "context session refresh failed: " and the poll's error, before anything is sent.
Result<void> freeze_dictation_context_session(DictationContextState& state, const std::string& workflow_id);

// DELETE /transcriptions/context/session for the workflow. A failure is logged, never reported; a
// poisoned backend lock skips it silently.
void cleanup_dictation_context_session(DictationContextState& state, const std::string& workflow_id);

// Drops the stored session and emits null, only when it belongs to this workflow.
void clear_dictation_context_session(DictationContextState& state, const std::string& workflow_id);

}  // namespace vellorand::context_capture
