// The service credential's safe: the Windows Credential Manager's generic credentials of the current user
// (CredReadW + CredFree, CredWriteW with CRED_TYPE_GENERIC and CRED_PERSIST_LOCAL_MACHINE, CredDeleteW).
// The blob is opaque bytes here; the program writes the key as UTF-16LE units, as on Windows.
//
// On Linux the Secret Service (libsecret) stands in when the session provides one, else a store in memory:
// a secret is never written to a file in clear. Any thread may call these; they may block briefly (D-Bus).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vellorand::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // CredReadW(target, CRED_TYPE_GENERIC, 0): the blob. ERROR_NOT_FOUND when there is no such credential.
  virtual OsResult<std::string> read(std::string_view target) = 0;

  // CredWriteW: creates or replaces the credential of that target.
  virtual OsStatus write(std::string_view target, std::string_view blob) = 0;

  // CredDeleteW. ERROR_NOT_FOUND when there was none (callers that only want it gone treat that as success).
  virtual OsStatus remove(std::string_view target) = 0;

  // "windows-credential" on Windows; names the substitute elsewhere ("secret-service", "memory").
  virtual std::string storage_mode() const = 0;
};

// A store in memory, for tests and for a session without a Secret Service.
std::unique_ptr<CredentialStore> make_memory_credential_store();

}  // namespace vellorand::platform
