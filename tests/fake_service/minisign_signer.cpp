/*
 * Makes minisign public-key and signature files with an Ed25519 key pair held in memory. The
 * constructor draws the key pair and a random key id, and both files carry that id so that a
 * verifier can match them. A signature file holds two signatures by the same key: one over the
 * data or its digest, and one that ties the trusted comment to the first.
 */
#include "fake_service/minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vellorand::fake_service {

struct MinisignSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

std::string base64(std::string_view bytes) {
  // Every started group of 3 bytes gives 4 characters, and EVP_EncodeBlock also writes a NUL,
  // hence the extra byte, which the resize drops. For 74 bytes: 4 * 25 + 1 = 101 allocated, 100
  // kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

MinisignSigner::MinisignSigner() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  const bool made =
      ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key_->pkey) == 1;
  // Freed before the check so that the throw below leaks nothing; freeing a null context is
  // allowed.
  EVP_PKEY_CTX_free(ctx);
  if (!made || RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1)
    throw std::runtime_error("could not make an Ed25519 key pair");
}

// Defaulted here because unique_ptr needs the complete Key to delete it, and the header only
// declares it.
MinisignSigner::~MinisignSigner() = default;

std::string MinisignSigner::sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing, and the message has to go in
  // with one call, not in updates.
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || length != 64) throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

std::string MinisignSigner::public_key_file() const {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
    throw std::runtime_error("could not read the public key");
  const std::string id(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  // The encoded record is 2 + 8 + 32 = 42 bytes, which gives 56 Base64 characters.
  return "untrusted comment: minisign public key\n" + base64("Ed" + id + raw) + "\n";
}

std::string MinisignSigner::signature_file(std::string_view data, const SignOptions& options) const {
  std::string signed_data(data);
  if (options.prehashed) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1)
      throw std::runtime_error("BLAKE2b-512 failed");
    signed_data.assign(reinterpret_cast<const char*>(digest), length);
  }
  const std::string signature = sign(signed_data);
  const std::string id(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  // Covers the raw 64 signature bytes followed by the comment, without the algorithm tag or key
  // id. Changing the comment text therefore needs a new signature.
  const std::string global = sign(signature + options.trusted_comment);
  return "untrusted comment: signature from minisign secret key\n" +
         base64(std::string(options.prehashed ? "ED" : "Ed") + id + signature) +
         "\ntrusted comment: " + options.trusted_comment + "\n" + base64(global) + "\n";
}

}  // namespace vellorand::fake_service
