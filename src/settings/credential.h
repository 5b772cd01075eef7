// The service credential in the credential vault: the API key kept as UTF-16LE bytes under the target
// name of the storage paths, as the Windows Credential Manager holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"

namespace vellorand::settings {

// The target name the credential is kept under: api_key_target of the storage paths.
std::string credential_target();

// The stored key; none when the vault holds no credential for the target or its blob is not valid
// UTF-16 (an odd last byte is ignored); an error (the system's text) for any other failure.
Result<std::optional<std::string>> read_api_key(platform::CredentialStore& vault, std::string_view target);

// Creates or replaces the credential; the error is the system's text.
Result<void> write_api_key(platform::CredentialStore& vault, std::string_view target, std::string_view key);

// Removes it; a target that holds nothing counts as removed.
Result<void> remove_api_key(platform::CredentialStore& vault, std::string_view target);

}  // namespace vellorand::settings
