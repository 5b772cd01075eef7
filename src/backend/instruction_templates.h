// The user's instruction templates on the service, under "/me/instruction-templates".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "backend/request.h"

namespace vellorand::backend {

// GET /me/instruction-templates with the default headers and time-out. A 2xx body must be a JSON
// array (its elements may be anything); a reply outside 2xx logs
// "Backend list_instruction_templates failed status=…" before its `BackendError`.
RequestResult list_instruction_templates(const BackendClient& client);

// The commands. Each writes its debug line, answers its mock answer with the mock back-end on
// (no lock, nothing sent), else fails with "lock" on a poisoned `backend` lock, else sends one
// request on a copy of the client and gives the reply's JSON value unchanged or the `BackendError`
// JSON text. A reply outside 2xx logs "Backend <operation> failed status=…".
Result<json::Json> backend_list_instruction_templates(const ServiceCommandState& state);
// POST, body {"content", "name", "scope"}.
Result<json::Json> backend_create_instruction_template(const ServiceCommandState& state,
                                                       const std::string& name, const std::string& scope,
                                                       const std::string& content);
// PUT /me/instruction-templates/<id>, body always the three keys, a value not given as null.
Result<json::Json> backend_update_instruction_template(const ServiceCommandState& state,
                                                       std::uint64_t template_id,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& scope,
                                                       const std::optional<std::string>& content);
// DELETE /me/instruction-templates/<id>, no body.
Result<json::Json> backend_delete_instruction_template(const ServiceCommandState& state,
                                                       std::uint64_t template_id);

}  // namespace vellorand::backend
