#include "backend/command_frame.h"

namespace vellorand::backend {

Result<BackendClient> clone_backend_client(Guarded<BackendClient>& backend) {
  auto guard = backend.lock();
  if (!guard.ok()) return Err{std::string(kBackendLockError)};
  return guard->get().clone();
}

Result<void> replace_backend_client(Guarded<BackendClient>& backend, BackendClient client) {
  auto guard = backend.lock();
  if (!guard.ok()) return Err{std::string(kBackendLockError)};
  // The old client is destroyed after the lock is released, not inside the critical section.
  std::swap(guard->get(), client);
  return {};
}

}  // namespace vellorand::backend
