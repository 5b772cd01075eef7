// A minisign signer with a key pair of its own, made when it is constructed: tests and the dev service
// sign update packages with it, as the release build does with the project's key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vellorand::fake_service {

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

struct SignOptions {
  bool prehashed = true;  // "ED": the BLAKE2b-512 of the data is signed; false: "Ed", the data itself
  std::string trusted_comment = "timestamp:1767225600\tfile:package.exe";
};

class MinisignSigner {
 public:
  MinisignSigner();  // a new Ed25519 key pair and a random key id
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The public-key file's text, and its Base64 (the form the updater's configuration holds).
  std::string public_key_file() const;
  std::string public_key_base64() const { return base64(public_key_file()); }
  // The .sig file's text for `data`, and its Base64 (the form a feed's "signature" holds).
  std::string signature_file(std::string_view data, const SignOptions& options) const;
  std::string signature_base64(std::string_view data, const SignOptions& options = {}) const {
    return base64(signature_file(data, options));
  }

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  // The raw 64-byte Ed25519 signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace vellorand::fake_service
