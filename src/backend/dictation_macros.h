// The user's dictation macros on the service, under "/me/macros", and the service's macro suggestion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/command_frame.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

// Each answers its mock answer with the mock back-end on (no lock, nothing sent), else fails with
// "lock" on a poisoned `backend` lock, else makes one `request_json` call on a copy of the client and
// gives the reply's JSON value unchanged or the `BackendError` JSON text. Bodies have sorted keys.

// GET /me/macros.
Result<json::Json> backend_list_dictation_macros(const ServiceCommandState& state);
// POST /me/macros with all four keys; `enabled` missing or null is sent as true.
Result<json::Json> backend_create_dictation_macro(const ServiceCommandState& state, const std::string& name,
                                                  const std::vector<std::string>& triggers,
                                                  const std::string& content, std::optional<bool> enabled);
// PUT /me/macros/<id> (a negative id keeps its minus sign) with only the keys given.
Result<json::Json> backend_update_dictation_macro(const ServiceCommandState& state, std::int64_t macro_id,
                                                  const std::optional<std::string>& name,
                                                  const std::optional<std::vector<std::string>>& triggers,
                                                  const std::optional<std::string>& content,
                                                  std::optional<bool> enabled);
// DELETE /me/macros/<id>.
Result<json::Json> backend_delete_dictation_macro(const ServiceCommandState& state, std::int64_t macro_id);
// POST /me/macros/suggest with {"text"}.
Result<json::Json> backend_suggest_dictation_macro(const ServiceCommandState& state, const std::string& text);

}  // namespace vellorand::backend
