// The client's copy of the service's dictation context session: its records, their JSON in both
// orders, the merge of a session the service sends into the stored one, and its event to the windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_client.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "window_events/window_events.h"

namespace vellorand::context_capture {

// A session never holds more terms than this, permanent and transient together.
inline constexpr std::size_t kMaxContextTerms = 80;
// The `workflow_id` of the session kept between recordings.
inline constexpr std::string_view kIdleWorkflowId = "idle";
inline constexpr std::string_view kDictationContextSessionEvent = "dictation_context_session";

inline constexpr std::string_view kContextSessionLockError = "context session lock poisoned";
inline constexpr std::string_view kBackendLockPoisoned = "backend lock poisoned";

struct DictationContextTerm {
  std::string id;
  std::string value;
  std::string kind = "term";
  std::string source = "detected";  // "detected", "manual", "permanent", or the service's own text
  std::string status = "proposed";  // "proposed", "included", "excluded", or the service's own text

  bool operator==(const DictationContextTerm&) const = default;
};

struct DictationContextSession {
  std::string workflow_id;  // the recording's workflow id, or "idle"
  std::string status;       // "pending", "ready", "frozen", or the service's own text
  bool enabled = false;
  std::string mode = "review";  // "automatic", "review" or "manual"
  std::vector<DictationContextTerm> permanent_terms;
  std::vector<DictationContextTerm> transient_terms;

  DictationContextSession clone() const { return *this; }
  bool is_idle() const { return workflow_id == kIdleWorkflowId; }
  std::size_t term_count() const { return permanent_terms.size() + transient_terms.size(); }

  bool operator==(const DictationContextSession&) const = default;
};

// Strict reading: an object by key (unknown keys ignored) or an array in field order; a missing
// required field, a wrong type or null fails, and a failing term fails its session. Errors name
// the record.
Result<DictationContextSession> read_dictation_context_session(const json::Json& value);
// The same from text, where a key given twice also fails.
Result<DictationContextSession> parse_dictation_context_session(std::string_view text);

// Command replies: keys in field order.
json::OrderedJson to_ordered_json(const DictationContextSession& session);
json::OrderedJson to_ordered_json(const DictationContextTerm& term);
// The event payload: a run-time map, keys sorted.
json::Json to_event_json(const DictationContextSession& session);

// The text split at Unicode white space, empty pieces dropped, joined with single spaces; case kept.
std::string collapse_white_space(std::string_view text);
// The key every merge and duplicate test compares: collapse_white_space, then Unicode lower-casing.
std::string context_term_key(std::string_view value);

// Permanent terms cut to 80, then transient terms to what is left of the 80.
void truncate_to_term_limit(DictationContextSession& session);

// The merge of a session read from the service into the stored one; none when the service's session
// is not taken (nothing stored, or another workflow, the idle session included). Local statuses and
// hand-added ("manual") terms win; everything else is the service's.
std::optional<DictationContextSession> merge_service_session(
    const std::optional<DictationContextSession>& stored, DictationContextSession incoming);

// The application-state slot of the session.
using ContextSessionSlot = Guarded<std::optional<DictationContextSession>>;

// What the dictation context reads of the application state, for one call. The slots are owned by
// the application state; their locks are never held together nor across a request or a wait.
// `events` may be called while the session lock is held (the "frozen" update and the clear emit before
// releasing it so that the windows see the changes in order): it must not take that lock itself. None:
// nothing is emitted; delivery failures are the shell's and are not reported.
struct DictationContextState {
  ContextSessionSlot& session;
  Guarded<backend::BackendClient>& backend;
  window_events::WindowEvents* events = nullptr;
  Clock& clock = system_clock();  // the freeze's polling waits on it
};

// A copy of the stored service client taken under its lock, released at once; fails with
// "backend lock poisoned".
Result<backend::BackendClient> clone_service_client(Guarded<backend::BackendClient>& backend);

// Emits `dictation_context_session` with the session, or null when none is given.
void emit_dictation_context_session(window_events::WindowEvents* events,
                                    const std::optional<DictationContextSession>& session);

// Reads a session sent by the service from its JSON text (strictly: a key given twice fails too),
// merges it into the stored one (same workflow only), stores and emits the result and returns it.
// Returns none, changing and emitting nothing, when the text does not read, the lock is poisoned,
// nothing is stored or the stored session belongs to another workflow.
std::optional<DictationContextSession> apply_dictation_context_session(DictationContextState& state,
                                                                       std::string_view text);
// The same with a session already read strictly (the `session` member of a reply read from its text).
std::optional<DictationContextSession> apply_dictation_context_session(DictationContextState& state,
                                                                       DictationContextSession incoming);

}  // namespace vellorand::context_capture
