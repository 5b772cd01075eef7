// Minisign verification of update packages: signatures made by a key pair of the test, each kind of
// forgery the updater must refuse, and a cross-check with the minisign tool itself.
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_service/minisign_signer.h"
#include "support/temp_dir.h"

namespace vellorand::updater {
namespace {

using fake_service::base64;
using fake_service::MinisignSigner;
using fake_service::SignOptions;

const std::string kPackage = std::string("MZ\x90\x00 installer bytes \xff\x01", 22) + std::string(5000, 'x');

// The lines of a Base64-wrapped minisign file, so a test can alter one and wrap it again.
std::vector<std::string> unwrap(const std::string& base64_file) {
  std::vector<std::string> lines;
  std::istringstream in(*base64_decode(base64_file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::string wrap(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return base64(text);
}

TEST(Minisign, SignaturesOfBothAlgorithmsVerify) {
  MinisignSigner signer;
  for (bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    const auto result =
        verify_minisign(kPackage, signer.signature_base64(kPackage, options), signer.public_key_base64());
    EXPECT_TRUE(result.ok()) << (prehashed ? "ED: " : "Ed: ") << (result.ok() ? "" : result.error());
  }
  // An empty package has a signature too.
  EXPECT_TRUE(verify_minisign("", signer.signature_base64(""), signer.public_key_base64()).ok());
}

TEST(Minisign, ForgeriesAndMissingKeysAreRefused) {
  MinisignSigner signer;
  MinisignSigner stranger;
  const std::string key = signer.public_key_base64();
  const std::string good = signer.signature_base64(kPackage);

  std::string tampered_package = kPackage;
  tampered_package[1000] ^= 0x01;

  // The stranger's signature carried under the signer's key id: the key id matches, the signature not.
  auto relabelled = unwrap(stranger.signature_base64(kPackage));
  {
    auto raw = *base64_decode(relabelled[1]);
    raw.replace(2, 8, reinterpret_cast<const char*>(signer.key_id().data()), 8);
    relabelled[1] = base64(raw);
  }
  auto altered_comment = unwrap(good);
  altered_comment[2] = "trusted comment: timestamp:1767225600\tfile:other.exe";
  auto unknown_algorithm = unwrap(good);
  {
    auto raw = *base64_decode(unknown_algorithm[1]);
    raw[0] = 'X';
    unknown_algorithm[1] = base64(raw);
  }

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string key;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"tampered byte", tampered_package, good, key, "does not verify"},
      {"signed by another key", kPackage, stranger.signature_base64(kPackage), key, "key ids differ"},
      {"another key's signature under this key id", kPackage, wrap(relabelled), key, "does not verify"},
      {"altered trusted comment", kPackage, wrap(altered_comment), key, "trusted comment does not verify"},
      {"unknown algorithm", kPackage, wrap(unknown_algorithm), key, "algorithm"},
      {"empty key", kPackage, good, "", "no public key"},
      {"key that is not Base64", kPackage, good, "not base64!", "public key"},
      {"key file without its key line", kPackage, good, base64("untrusted comment: x\n"), "public key"},
      {"signature that is not Base64", kPackage, "%%%", key, "signature"},
      {"signature without trusted comment", kPackage, base64("untrusted comment: x\nAAAA\n"), key,
       "signature"},
      {"empty signature", kPackage, "", key, "signature"},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(c.data, c.signature, c.key);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
  }
}

TEST(Minisign, Base64IsStrict) {
  EXPECT_EQ(base64_decode("TWFu"), "Man");
  EXPECT_EQ(base64_decode("TWE="), "Ma");
  EXPECT_EQ(base64_decode("TQ=="), "M");
  EXPECT_EQ(base64_decode(""), "");
  for (const char* bad : {"TWF", "TW=u", "TQ==TWFu", "T===", "TWF\n", "TW-u"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

// The minisign tool's own keys and signatures (prehashed, and legacy with -l) verify here, and the
// test signer's signatures verify with the tool: both sides speak the real format.
TEST(Minisign, CrossCheckWithTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  testing::TempDir dir;
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal prefixed to a string.
  const auto at = [&](const char* name) {
    std::string quoted(1, '\'');
    quoted += (dir.path() / name).string();
    quoted += '\'';
    return quoted;
  };
  { std::ofstream(dir.path() / "package.exe", std::ios::binary) << kPackage; }
  const auto read = [&](const char* name) {
    std::ifstream in(dir.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(
      std::system(("minisign -G -W -p " + at("key.pub") + " -s " + at("key.sec") + " >/dev/null").c_str()),
      0);
  ASSERT_EQ(std::system(("minisign -S -s " + at("key.sec") + " -m " + at("package.exe") + " -x " +
                         at("hashed.sig") + " -t 'release 1' >/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("minisign -S -l -s " + at("key.sec") + " -m " + at("package.exe") + " -x " +
                         at("legacy.sig") + " >/dev/null")
                            .c_str()),
            0);
  const std::string key = base64(read("key.pub"));
  for (const char* sig : {"hashed.sig", "legacy.sig"}) {
    const auto result = verify_minisign(kPackage, base64(read(sig)), key);
    EXPECT_TRUE(result.ok()) << sig << ": " << (result.ok() ? "" : result.error());
    EXPECT_FALSE(verify_minisign(kPackage + "!", base64(read(sig)), key).ok()) << sig;
  }

  MinisignSigner signer;
  for (bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    {
      std::ofstream(dir.path() / "ours.pub") << signer.public_key_file();
      std::ofstream(dir.path() / "ours.sig") << signer.signature_file(kPackage, options);
    }
    EXPECT_EQ(std::system(("minisign -V -q -p " + at("ours.pub") + " -x " + at("ours.sig") + " -m " +
                           at("package.exe"))
                              .c_str()),
              0)
        << (prehashed ? "ED" : "Ed");
  }
}

}  // namespace
}  // namespace vellorand::updater
