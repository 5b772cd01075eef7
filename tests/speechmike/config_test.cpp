// The id variables and the connect cool-down as the environment gives them.
#include <gtest/gtest.h>

#include "speechmike/speechmike_config.h"
#include "support/scoped_env.h"

namespace vellorand::speechmike {
namespace {

using vellorand::testing::ScopedEnv;

// Each of the four id variables, with every text of the table; a text that does not parse keeps the
// default (the configured id, or no override).
TEST(SpeechMikeIds, FourVariablesReadDecimalOrPrefixedHexadecimal) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint16_t>>> cases = {
      {"3100", 0x0C1C},
      {"0x0c1c", 0x0C1C},
      {" 0X0C1C\t", 0x0C1C},
      {"0911", 911},
      {"65535", 0xFFFF},
      {"0xffff", 0xFFFF},
      {"0", 0},
      {std::nullopt, std::nullopt},
      {"0xZZ", std::nullopt},
      {"65536", std::nullopt},
      {"0x10000", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0x", std::nullopt},
      {"0c1c", std::nullopt},
      {"0x0x12", std::nullopt},
      {"12 34", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.value_or("(unset)"));
    ScopedEnv env;
    env.set("VELLORAND_SPEECHMIKE_VID", text)
        .set("VELLORAND_SPEECHMIKE_PID", text)
        .set("VELLORAND_SPEECHMIKE_USAGE_PAGE", text)
        .set("VELLORAND_SPEECHMIKE_INTERFACE", text);
    const SpeechMikeConfig config = speechmike_config_from_env();
    EXPECT_EQ(config.vendor_id, expected.value_or(kDefaultVendorId));
    EXPECT_EQ(config.product_id, expected.value_or(kDefaultProductId));
    const HidOverrides overrides = hid_overrides_from_env();
    EXPECT_EQ(overrides.usage_page, expected);
    EXPECT_EQ(overrides.interface_number, expected);
  }
}

TEST(SpeechMikeCooldown, ReadAtEachUseWithTheDefaultForAnythingUnusable) {
  const std::vector<std::pair<std::optional<std::string>, long>> cases = {
      {std::nullopt, 750}, {"0", 0},     {" 200 ", 200}, {"", 750},
      {"-5", 750},         {"1.5", 750}, {"abc", 750},   {"99999999999999999999999", 750},
  };
  for (const auto& [text, expected_ms] : cases) {
    SCOPED_TRACE(text.value_or("(unset)"));
    ScopedEnv env("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS", text);
    EXPECT_EQ(connect_cooldown_from_env().count(), expected_ms);
  }
}

}  // namespace
}  // namespace vellorand::speechmike
