// The user's context vocabulary on the service (settings and terms): thin pass-through commands, and
// the requests the dictation context session commands reuse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "backend/request.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::context_capture {

// What every vocabulary command answers with the mock back-end on.
json::Json mock_context_vocabulary();

// The requests, with the default headers (no workflow id) and the client's time-out. Arguments go to
// the service unchecked, lists in the given order.
backend::RequestResult get_context_vocabulary_request(
    const backend::BackendClient& client);  // GET /me/context
backend::RequestResult add_context_terms_request(const backend::BackendClient& client,
                                                 const std::vector<std::string>& values,
                                                 const std::string& kind);  // POST /me/context/terms
backend::RequestResult delete_context_term_request(
    const backend::BackendClient& client,
    std::string_view term_id);  // DELETE /me/context/terms/<id>

// The commands. With the mock back-end on: the mock vocabulary, nothing sent. Otherwise a copy of the
// client ("lock" when that lock is poisoned), one request, and the service's reply unchanged or the
// `BackendError` JSON text. No local state changes.
Result<json::Json> get_context_vocabulary(const backend::ServiceCommandState& state);
Result<json::Json> set_context_settings(const backend::ServiceCommandState& state, bool enabled,
                                        const std::string& mode);
Result<json::Json> add_context_terms(const backend::ServiceCommandState& state,
                                     const std::vector<std::string>& values, const std::string& kind);
// Exactly "accepted" posts to the accept endpoint; any other status to the reject endpoint.
Result<json::Json> set_context_term_status(const backend::ServiceCommandState& state,
                                           const std::vector<std::string>& ids, const std::string& status);
Result<json::Json> delete_context_term(const backend::ServiceCommandState& state, const std::string& term_id);

}  // namespace vellorand::context_capture
