/*
 * Decides whether an update package matches its minisign signature under the configured key. Both
 * entry points first decode the key and the signature and compare their key ids, so a malformed or
 * foreign signature ends the check before the package is read. The signature's algorithm then
 * selects the message: the package's BLAKE2b-512 digest or its own bytes. For a package on disk,
 * one reader feeds pieces either to the hash or to a bounded buffer. The last step checks two
 * Ed25519 signatures, one over the message and one that also covers the trusted comment, and both
 * must hold.
 */
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "base/file_descriptor.h"
#include "base/native_file.h"

namespace vellorand::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Maps 'a' to 26 and '0' to 52. The padding sign '=' gives -1 like any foreign character, so
// base64_decode has to handle it before calling this.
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
  // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b".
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

// Ed25519 takes the whole message in one call, so there is no form that is fed in pieces.
bool ed25519_verify(const MinisignPublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a digest
  // named here.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL returns 0 for a signature that does not match and may return a negative value for
  // other errors, so only exactly 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

using PieceSink = std::function<bool(std::string_view piece)>;

// BLAKE2b-512 of the bytes `feed` hands to its sink, in order.
Result<std::string> blake2b512(const std::function<Result<void>(const PieceSink& sink)>& feed) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return Err{"could not hash the package"};
  // A failed hash update makes the sink return false, and the feed must turn that into an error.
  // That error, or one from reading the file, is passed on and no digest is produced.
  auto fed = feed(
      [&](std::string_view piece) { return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1; });
  if (!fed.ok()) return Err{fed.error()};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return Err{"could not hash the package"};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// A minisign file's body: an untrusted-comment line, then the lines that follow it.
Result<std::vector<std::string_view>> file_lines(std::string_view base64_file, std::string& decoded,
                                                 std::string_view what) {
  // The returned lines point into `decoded`, so the caller owns that string and must keep it for
  // as long as it uses them.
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
  // Empty text passes this test and decodes to an empty string, so callers that need content check
  // the size.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is accepted only as the third or fourth character of the last group. "QQ==" counts
      // two and yields the single byte "A", while "QQ=A" is refused just below.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, that is three bytes; each padding sign drops one byte from
    // the end.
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
  // 42 bytes are the 2 of "Ed", 8 of key id and 32 of key, which the copies below take from
  // offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Err{"the public key is not an Ed25519 minisign key"};
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

namespace {

// A signature file read and matched to the key, before any package byte is looked at.
struct ParsedSignature {
  MinisignPublicKey key;
  bool prehashed = false;  // "ED": the package's BLAKE2b-512 is signed; "Ed": the package itself
  std::string signature;   // the 64 signature bytes
  std::string trusted_comment;
  std::string global_line;  // the Base64 of the global signature
};

Result<ParsedSignature> parse_signature(std::string_view base64_signature_file,
                                        std::string_view base64_key_file) {
  // An empty key gets its own message, which tells a missing configuration from a damaged key.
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
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!signature || signature->size() != 74) return Err{"the signature is not a minisign signature"};
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return Err{"unsupported signature algorithm"};
  // The key id only tells a wrong key from a damaged package. It proves nothing by itself: the
  // signature checks still decide.
  if (signature->compare(2, 8, reinterpret_cast<const char*>(key.value().key_id.data()), 8) != 0)
    return Err{"the signature was made with another key (key ids differ)"};
  // The fields are copies, not views, because `decoded` and the lines into it end with this
  // function.
  return ParsedSignature{.key = key.value(),
                         .prehashed = algorithm == "ED",
                         .signature = signature->substr(10),
                         .trusted_comment = std::string(lines[2].substr(kTrusted.size())),
                         .global_line = std::string(lines[3])};
}

// `message` is what was signed: the package's digest, or the package itself.
Result<void> check_signature(const ParsedSignature& parsed, std::string_view message) {
  if (!ed25519_verify(parsed.key, message, parsed.signature))
    return Err{"the package's signature does not verify"};
  const auto global = base64_decode(parsed.global_line);
  if (!global || global->size() != 64) return Err{"the signature's global signature is malformed"};
  // The signed text is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix. A changed comment therefore fails here even when the package itself
  // verified.
  if (!ed25519_verify(parsed.key, parsed.signature + parsed.trusted_comment, *global))
    return Err{"the signature's trusted comment does not verify"};
  return {};
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Hands the file's bytes to `consume` in pieces, from the start.
Result<void> read_in_pieces(const std::filesystem::path& path, const PieceSink& consume) {
  std::unique_ptr<std::FILE, FileCloser> file(open_stdio_file(path, "rb"));
  if (!file) return Err{"cannot read the update package: " + errno_text(errno)};
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // The consumer can stop the reading by returning false, and that is an error, so a package
    // read only in part does not pass.
    if (got > 0 && !consume(std::string_view(buffer.data(), got)))
      return Err{"the update package could not be checked in full"};
    // A short read means the end or an error, and ferror below tells which. A file of exactly 512
    // KiB takes three reads, the last one returning 0 bytes.
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get())) return Err{"cannot read the update package: " + errno_text(errno)};
  return {};
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view base64_signature_file,
                             std::string_view base64_key_file) {
  auto parsed = parse_signature(base64_signature_file, base64_key_file);
  if (!parsed.ok()) return Err{parsed.error()};
  // Without prehashing the data itself is the signed message, and no digest is made.
  if (!parsed.value().prehashed) return check_signature(parsed.value(), data);
  // The data is already in memory, so it goes to the hash as one piece.
  const auto digest = blake2b512([&](const PieceSink& sink) -> Result<void> {
    if (!sink(data)) return Err{"could not hash the package"};
    return {};
  });
  if (!digest.ok()) return Err{digest.error()};
  return check_signature(parsed.value(), digest.value());
}

Result<void> verify_minisign_file(const std::filesystem::path& package,
                                  std::string_view base64_signature_file, std::string_view base64_key_file) {
  auto parsed = parse_signature(base64_signature_file, base64_key_file);
  if (!parsed.ok()) return Err{parsed.error()};
  if (!parsed.value().prehashed) {
    // Ed25519 over the package itself needs all of it at once: held in memory, so only up to a bound.
    std::error_code error;
    // The size is tested before the buffer is reserved, so a package that is too large costs no
    // memory. Exactly 128 MiB is still accepted.
    const auto size = std::filesystem::file_size(package, error);
    if (error) return Err{"cannot read the update package: " + error.message()};
    if (size > kMaxWholeSignedBytes)
      return Err{"the package is signed without prehashing and is larger than " +
                 std::to_string(kMaxWholeSignedBytes) +
                 " bytes; only prehashed signatures cover larger ones"};
    std::string data;
    data.reserve(size);
    auto read = read_in_pieces(package, [&](std::string_view piece) {
      data.append(piece);
      // The bound is tested again on the bytes really read, since the file may have grown after
      // its size was taken. Going over it stops the reading with an error.
      return data.size() <= kMaxWholeSignedBytes;
    });
    if (!read.ok()) return read;
    return check_signature(parsed.value(), data);
  }
  // Here the package goes from the reader's 256 KiB buffer straight into the hash, so the memory
  // needed does not grow with the package and no size bound applies.
  const auto digest = blake2b512([&](const PieceSink& sink) { return read_in_pieces(package, sink); });
  if (!digest.ok()) return Err{digest.error()};
  return check_signature(parsed.value(), digest.value());
}

}  // namespace vellorand::updater
