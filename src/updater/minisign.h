// Minisign signatures over update packages, checked with OpenSSL 3's Ed25519.
//
// The updater's public key is the Base64 text of a minisign public-key file (an untrusted-comment line,
// then the Base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key). A package's signature is the
// Base64 text of a minisign .sig file: an untrusted-comment line; the Base64 of the algorithm ("Ed": the
// package itself is signed, "ED": its BLAKE2b-512 digest), the signer's key id and the 64-byte
// signature; a "trusted comment: " line; and the Base64 of the global signature over the signature and
// the trusted comment's text. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellorand::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Strict standard Base64 (RFC 4648, padding required, no line breaks); none for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// Reads the configured key: the Base64 of a public-key file. The error says what is wrong with it.
Result<MinisignPublicKey> parse_public_key(std::string_view base64_key_file);

// Checks `data` against `base64_signature_file` with `base64_key_file`. An empty key verifies nothing:
// no package is accepted without a key to check it.
Result<void> verify_minisign(std::string_view data, std::string_view base64_signature_file,
                             std::string_view base64_key_file);

// The largest package a signature of the whole package ("Ed") is checked for: Ed25519 needs the whole
// message in memory. A prehashed signature ("ED", minisign's default) is checked as the file is read.
inline constexpr std::uint64_t kMaxWholeSignedBytes = 128ull * 1024 * 1024;

// The same check of the package file at `package`, read in pieces; blocks on the disk.
Result<void> verify_minisign_file(const std::filesystem::path& package,
                                  std::string_view base64_signature_file, std::string_view base64_key_file);

}  // namespace vellorand::updater
