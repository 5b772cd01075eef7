#pragma once

#include <functional>

#include "fake_service/fake_service.h"

namespace vellorand::fake_service {

// Adds one route (the dev service wraps each handler to stamp a request id).
using RouteAdder = std::function<void(const char* method, const char* pattern, Handler handler)>;

// The dictation context endpoints of the dev service, one in-memory user shared by every request.
// Sessions report "ready" at once, so a freeze never waits on the dev service.
//
//   POST   /transcriptions/context/begin      {"profile_id", "recording_mode"} -> opens the session
//   POST   /transcriptions/context/complete   {"profile_id", "raw_context", "recording_mode"}
//                                             -> {"session": ...} with the terms detected in the context
//   GET    /transcriptions/context/session    the session of `x-workflow-id` (404 when unknown)
//   PUT    /transcriptions/context/session    {"values"} -> freezes it
//   DELETE /transcriptions/context/session    removes it (204)
//   POST   /transcriptions/context/document-memory/lookup   {"raw_context"} -> "ready", "missing" or
//                                                           "unsupported"
//   POST   /transcriptions/context/document-memory/refresh  {"raw_context", "document_scan"}
//   GET    /me/context                        the vocabulary {"settings", "state", "updated_at"}
//   PUT    /me/context/settings               {"enabled", "mode"}
//   POST   /me/context/terms                  {"kind", "values"}: personal terms, accepted
//   POST   /me/context/terms/accept, /reject  {"ids"}
//   DELETE /me/context/terms/<id>             (404 when unknown)
//
// Detected terms: capitalised words of the captured text. Their status follows the vocabulary: a
// rejected term is "excluded"; in "automatic" mode every other term is "included"; in "review" mode a
// word seen at least twice is "included" and the rest "proposed"; "manual" mode detects nothing.
// Session requests without `x-workflow-id`, and malformed bodies, get a 422 with a `detail`.
void install_dev_context_routes(const RouteAdder& add);

}  // namespace vellorand::fake_service
