#include "updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vellorand::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines without their line ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const MinisignPublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// A minisign file's body: an untrusted-comment line, then the lines that follow it.
Result<std::vector<std::string_view>> file_lines(std::string_view base64_file, std::string& decoded,
                                                 std::string_view what) {
  auto text = base64_decode(base64_file);
  if (!text) return Err{std::string(what) + " is not valid Base64"};
  decoded = std::move(*text);
  auto lines = lines_of(decoded);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return Err{std::string(what) + " is not a minisign file (no untrusted comment line)"};
  return lines;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) |
                            (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

Result<MinisignPublicKey> parse_public_key(std::string_view base64_key_file) {
  std::string decoded;
  auto lines = file_lines(base64_key_file, decoded, "the public key");
  if (!lines.ok()) return Err{lines.error()};
  const auto raw = base64_decode(lines.value()[1]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Err{"the public key is not an Ed25519 minisign key"};
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<void> verify_minisign(std::string_view data, std::string_view base64_signature_file,
                             std::string_view base64_key_file) {
  if (base64_key_file.empty()) return Err{"no public key is configured to verify the update's signature"};
  auto key = parse_public_key(base64_key_file);
  if (!key.ok()) return Err{key.error()};

  std::string decoded;
  auto parsed = file_lines(base64_signature_file, decoded, "the signature");
  if (!parsed.ok()) return Err{parsed.error()};
  const auto& lines = parsed.value();
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
    return Err{"the signature is not a minisign signature (missing trusted comment)"};
  const auto signature = base64_decode(lines[1]);
  if (!signature || signature->size() != 74) return Err{"the signature is not a minisign signature"};
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return Err{"unsupported signature algorithm"};
  if (signature->compare(2, 8, reinterpret_cast<const char*>(key.value().key_id.data()), 8) != 0)
    return Err{"the signature was made with another key (key ids differ)"};
  const std::string_view signature_bytes = std::string_view(*signature).substr(10);

  std::optional<std::string> digest;
  if (algorithm == "ED") {
    digest = blake2b512(data);
    if (!digest) return Err{"could not hash the package"};
  }
  if (!ed25519_verify(key.value(), digest ? std::string_view(*digest) : data, signature_bytes))
    return Err{"the package's signature does not verify"};

  const std::string_view trusted_comment = lines[2].substr(kTrusted.size());
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return Err{"the signature's global signature is malformed"};
  const std::string signed_comment = std::string(signature_bytes) + std::string(trusted_comment);
  if (!ed25519_verify(key.value(), signed_comment, *global))
    return Err{"the signature's trusted comment does not verify"};
  return {};
}

}  // namespace vellorand::updater
