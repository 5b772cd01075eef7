// Read-only views of the service: profiles, the default dictation profile, health and version.
#pragma once

#include <chrono>
#include <string>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "backend/request.h"

namespace vellorand::backend {

// GET /version with the default headers and the client's time-out, the reply read text-first.
// Shared by the version command and the bug-report bundle.
RequestResult get_backend_version(const BackendClient& client);

// The commands. Each answers its mock answer when the mock back-end is on (sending nothing and
// leaving the lock alone), else fails with "lock" when the `backend` lock is poisoned, else sends
// one GET on a copy of the client and gives the reply unchanged or the `BackendError` JSON text.
Result<json::Json> backend_list_profiles(const ServiceCommandState& state);  // a JSON array is required
Result<json::Json> backend_get_default_dictation_profile(const ServiceCommandState& state);
Result<json::Json> backend_health_check(const ServiceCommandState& state);
Result<json::Json> backend_get_version(const ServiceCommandState& state);

// `backend_get_version_for_url` (`baseUrl`): no state, no mock answer, no lock. A blank address
// fails with "base_url is required"; otherwise GET <normalised address>/version on an HTTP client of
// its own, without any of the program's headers, with its own time-out (10 s).
Result<json::Json> backend_get_version_for_url(const std::string& base_url,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

json::Json list_profiles_mock_answer();
json::Json default_dictation_profile_mock_answer();
json::Json health_check_mock_answer();
json::Json version_mock_answer();

}  // namespace vellorand::backend
