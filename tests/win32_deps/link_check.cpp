// Links one call of every third-party library of the Windows program, from the prefix that
// scripts/build-win32-deps makes, with the flags pkg-config gives. Run under Wine by
// scripts/check-win32-deps; it prints one line per library and exits non-zero on the first
// library that does not do what the program relies on.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <hidapi.h>
#include <httplib.h>
#include <lame/lame.h>
#include <ogg/ogg.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <opus/opus.h>
#include <png.h>
#include <portaudio.h>
#include <sndfile.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace {

int failures = 0;

void report(std::string_view library, bool ok, const std::string& detail) {
  std::printf("%-10s %s %s\n", std::string(library).c_str(), ok ? "ok  " : "FAIL", detail.c_str());
  if (!ok) ++failures;
}

// Schannel underneath, and the features the service client uses: HTTPS, proxies, multipart bodies.
void check_curl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string protocols;
  bool https = false;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) {
    protocols += std::string(*p) + " ";
    https = https || std::strcmp(*p, "https") == 0;
  }
  const std::string tls = info->ssl_version != nullptr ? info->ssl_version : "";
  CURL* easy = curl_easy_init();
  const bool proxy =
      easy != nullptr && curl_easy_setopt(easy, CURLOPT_PROXY, "http://127.0.0.1:9") == CURLE_OK;
  curl_mime* mime = easy != nullptr ? curl_mime_init(easy) : nullptr;
  curl_mime_free(mime);
  curl_easy_cleanup(easy);
  report("curl", https && tls.find("Schannel") != std::string::npos && proxy && mime != nullptr,
         std::string(info->version) + " tls=" + tls + " proxy=" + (proxy ? "yes" : "no") +
             " mime=" + (mime != nullptr ? "yes" : "no") + " protocols=" + protocols);
}

void check_sqlite() {
  sqlite3* db = nullptr;
  const bool opened = sqlite3_open(":memory:", &db) == SQLITE_OK;
  const bool threadsafe = sqlite3_threadsafe() != 0;
  sqlite3_close(db);
  report("sqlite", opened && threadsafe, sqlite3_libversion());
}

void check_codecs() {
  report("opus", std::strncmp(opus_get_version_string(), "libopus", 7) == 0, opus_get_version_string());

  ogg_stream_state stream;
  const bool ogg = ogg_stream_init(&stream, 1) == 0;
  ogg_stream_clear(&stream);
  report("ogg", ogg, "ogg_stream_init");

  lame_global_flags* lame = lame_init();
  const bool lame_ok = lame != nullptr && lame_init_params(lame) >= 0;
  if (lame != nullptr) lame_close(lame);
  report("lame", lame_ok, get_lame_version());

  // The format table answers for WAV only when its writer is built in.
  SF_FORMAT_INFO wav{};
  wav.format = SF_FORMAT_WAV;
  const bool sndfile = sf_command(nullptr, SFC_GET_FORMAT_INFO, &wav, sizeof(wav)) == 0;
  report("sndfile", sndfile, sf_version_string());
}

void check_devices() {
  report("portaudio", Pa_GetVersion() > 0, Pa_GetVersionText());
  const int hid = hid_init();
  report("hidapi", hid == 0, "hid_init=" + std::to_string(hid));
  hid_exit();
}

void check_compression() {
  const bool deflate = zip_compression_method_supported(ZIP_CM_DEFLATE, 1) != 0;
  report("libzip", deflate, std::string(zip_libzip_version()) + " deflate=" + (deflate ? "yes" : "no"));

  report("libpng", png_access_version_number() >= 10600, std::to_string(png_access_version_number()));

  const std::string text = "brotli brotli brotli brotli";
  std::array<uint8_t, 128> packed{};
  size_t packed_size = packed.size();
  std::array<uint8_t, 128> unpacked{};
  size_t unpacked_size = unpacked.size();
  const bool round_trip =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &packed_size, packed.data()) &&
      BrotliDecoderDecompress(packed_size, packed.data(), &unpacked_size, unpacked.data()) ==
          BROTLI_DECODER_RESULT_SUCCESS &&
      std::string_view(reinterpret_cast<const char*>(unpacked.data()), unpacked_size) == text;
  report("brotli", round_trip, "version " + std::to_string(BrotliEncoderVersion()));
}

template <size_t N>
std::array<unsigned char, N> from_hex(std::string_view hex) {
  std::array<unsigned char, N> out{};
  for (size_t i = 0; i < N; ++i) {
    out[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

bool ed25519_verify(const std::array<unsigned char, 32>& key,
                    const std::array<unsigned char, 64>& signature) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = pkey != nullptr && ctx != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), nullptr, 0) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

std::string digest_hex(const EVP_MD* md, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (md == nullptr || EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr) != 1)
    return "none";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    std::array<char, 3> byte{};
    std::snprintf(byte.data(), byte.size(), "%02x", digest[i]);
    hex += byte.data();
  }
  return hex;
}

// RFC 8032's first Ed25519 test vector (empty message), and the same signature with one bit changed;
// the digests of "abc" (FIPS 180-2, RFC 7693) and its Base64: the library is built with only what the
// program uses, so each of those must still be there.
void check_openssl() {
  std::array<unsigned char, 16> random{};
  const bool rand =
      RAND_bytes(random.data(), random.size()) == 1 && random != std::array<unsigned char, 16>{};
  const auto key = from_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto signature = from_hex<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
      "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const bool good = ed25519_verify(key, signature);
  signature[10] ^= 1;
  const bool forged = ed25519_verify(key, signature);
  const bool sha256 =
      digest_hex(EVP_sha256(), "abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const bool blake2b = digest_hex(EVP_blake2b512(), "abc") ==
                       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  std::array<unsigned char, 8> base64{};
  const bool encoded =
      EVP_EncodeBlock(base64.data(), reinterpret_cast<const unsigned char*>("abc"), 3) == 4 &&
      std::string_view(reinterpret_cast<const char*>(base64.data())) == "YWJj";
  report("openssl", rand && good && !forged && sha256 && blake2b && encoded,
         std::string(OpenSSL_version(OPENSSL_VERSION)) + " rand=" + (rand ? "yes" : "no") +
             " ed25519 good=" + (good ? "yes" : "no") + " forged=" + (forged ? "accepted" : "refused") +
             " sha256=" + (sha256 ? "ok" : "wrong") + " blake2b=" + (blake2b ? "ok" : "wrong") +
             " base64=" + (encoded ? "ok" : "wrong"));
}

void check_cpp_libraries() {
  const auto json = nlohmann::json::parse(R"({"a": [1, 2]})");
  report("json", json["a"][1] == 2, json.dump());
  std::ostringstream out;
  spdlog::logger logger("check", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
  logger.set_pattern("%n %v");
  logger.info("{}-{:03}", "spdlog", 7);
  // Windows lines end in CR LF.
  report("spdlog", out.str() == std::string("check spdlog-007") + spdlog::details::os::default_eol,
         "fmt " + std::to_string(FMT_VERSION));
  httplib::Request request;
  request.set_header("Host", "127.0.0.1");
  report("httplib", request.get_header_value("Host") == "127.0.0.1", CPPHTTPLIB_VERSION);
}

}  // namespace

int main() {
  check_curl();
  check_sqlite();
  check_codecs();
  check_devices();
  check_compression();
  check_openssl();
  check_cpp_libraries();
  std::printf("%s\n", failures == 0 ? "all libraries ok" : "some libraries failed");
  return failures == 0 ? 0 : 1;
}
