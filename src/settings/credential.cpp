/*
 * Moves the API key between UTF-8 text in the program and UTF-16LE bytes in the vault passed in,
 * and turns vault failures into results that carry the vault's own message.
 */
#include "settings/credential.h"

#include "platform/text_encoding.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::settings {

std::string credential_target() {
  return runtime_paths::runtime_storage_paths().api_key_target;
}

Result<std::optional<std::string>> read_api_key(platform::CredentialStore& vault, std::string_view target) {
  auto blob = vault.read(target);
  if (!blob.ok()) {
    // A missing credential is a normal state, so it succeeds with no value; callers can tell it
    // apart from a vault that failed.
    if (blob.error().code == platform::kErrorNotFound) return std::optional<std::string>();
    return Err{blob.error().message};
  }
  if (blob.value().empty()) return std::optional<std::string>();
  auto key = platform::utf16_to_utf8(platform::utf16_from_le_bytes(blob.value()));
  if (!key) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*key));
}

Result<void> write_api_key(platform::CredentialStore& vault, std::string_view target, std::string_view key) {
  // Converted before the vault is touched, so a key that is not valid UTF-8 leaves the stored
  // credential as it was.
  auto units = platform::utf8_to_utf16(key);
  if (!units) return Err{"The credential is not valid text"};
  auto written = vault.write(target, platform::utf16_to_le_bytes(*units));
  if (!written.ok()) return Err{written.error().message};
  return {};
}

Result<void> remove_api_key(platform::CredentialStore& vault, std::string_view target) {
  auto removed = vault.remove(target);
  if (!removed.ok() && removed.error().code != platform::kErrorNotFound) return Err{removed.error().message};
  return {};
}

}  // namespace vellorand::settings
