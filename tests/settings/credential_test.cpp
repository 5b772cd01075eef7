/*
 * Checks how an API key travels between UTF-8 text and the UTF-16 little-endian bytes kept in the
 * vault, using a fake vault whose blobs can be inspected, damaged or made to fail.
 */
#include "settings/credential.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace vellorand::settings {
namespace {

TEST(ApiKeyInTheVault, KeptAsUtf16LittleEndian) {
  testing::FakeCredentials vault;
  ASSERT_TRUE(write_api_key(vault, "T", "clé-1").ok());
  // Five UTF-16 units make ten bytes. The length is explicit because of the embedded zeros, and
  // the literal is split because \01 would read as one octal escape.
  EXPECT_EQ(vault.blobs["T"], std::string("c\0l\0\xe9\0-\0"
                                          "1\0",
                                          10));
  EXPECT_EQ(read_api_key(vault, "T").value(), "clé-1");

  vault.blobs["odd"] = std::string("a\0b\0c", 5);  // the last lone byte is ignored
  EXPECT_EQ(read_api_key(vault, "odd").value(), "ab");
  vault.blobs["surrogate"] = std::string("\x00\xd8", 2);  // an unpaired surrogate: no usable key
  EXPECT_EQ(read_api_key(vault, "surrogate").value(), std::nullopt);
  vault.blobs["empty"] = "";
  EXPECT_EQ(read_api_key(vault, "empty").value(), std::nullopt);
  EXPECT_EQ(read_api_key(vault, "missing").value(), std::nullopt);

  vault.fail_read = true;
  EXPECT_FALSE(read_api_key(vault, "T").ok()) << "a failure other than not-found is reported";
}

TEST(ApiKeyInTheVault, RemovingNothingSucceeds) {
  testing::FakeCredentials vault;
  // The vault answers not-found here, and remove_api_key turns that into success.
  EXPECT_TRUE(remove_api_key(vault, "T").ok());
  vault.put("T", "k");
  EXPECT_TRUE(remove_api_key(vault, "T").ok());
  EXPECT_FALSE(vault.key("T"));
  vault.fail_remove = true;
  EXPECT_FALSE(remove_api_key(vault, "T").ok());
}

}  // namespace
}  // namespace vellorand::settings
