// CredentialStore on Linux: the Secret Service (GNOME Keyring, KWallet) through libsecret, one item per
// target under the schema "com.vellorand.desktop.Credential" with the attribute "target".
#pragma once

#include <memory>

#include "platform/credentials.h"
#include "platform/linux/env_lookup.h"

namespace vellorand::platform::linux_host {

// The Secret Service store when the session bus answers for org.freedesktop.secrets, else the in-memory
// store. Never a file in clear.
std::unique_ptr<CredentialStore> make_default_credential_store(const EnvLookup& env = process_env());

// The Secret Service store without probing (its calls fail when no service answers).
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace vellorand::platform::linux_host
