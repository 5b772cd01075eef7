// What every front-end command that calls the service shares: access to the stored client and
// the mock switch, taken from the application state by the dispatcher.
#pragma once

#include "backend/backend_client.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

// The part of the application state the service commands read. The application state owns the
// client slot (the `backend` lock) and the mock flag; a command gets a view of them for one call.
struct ServiceCommandState {
  Guarded<BackendClient>& backend;
  bool mock_backend = false;
};

// The error text of every service command whose `backend` lock is poisoned.
inline constexpr std::string_view kBackendLockError = "lock";

// A copy of the stored client, taken under the lock and released at once: the lock is never held
// across a request. Fails with "lock" when the lock is poisoned.
Result<BackendClient> clone_backend_client(Guarded<BackendClient>& backend);

// Replaces the stored client (a change of configuration); copies taken earlier keep working with the
// old values. Fails with "lock" when the lock is poisoned.
Result<void> replace_backend_client(Guarded<BackendClient>& backend, BackendClient client);

}  // namespace vellorand::backend
