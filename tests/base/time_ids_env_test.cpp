#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/env.h"
#include "base/ids.h"
#include "base/time_util.h"
#include "support/scoped_env.h"

namespace vellorand {
namespace {

using namespace std::chrono;
using time_util::SystemTime;

TEST(Rfc3339, FractionDigitsAreTheFewestThatHoldTheTime) {
  const SystemTime base = time_util::from_unix_ms(1769380653000);  // 2026-01-25T22:37:33Z
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "2026-01-25T22:37:33+00:00"},
      {milliseconds(500), "2026-01-25T22:37:33.500+00:00"},
      {microseconds(120), "2026-01-25T22:37:33.000120+00:00"},
      {nanoseconds(7), "2026-01-25T22:37:33.000000007+00:00"},
  };
  for (const auto& [offset, text] : cases) {
    EXPECT_EQ(time_util::rfc3339_utc(base + duration_cast<SystemTime::duration>(offset)), text);
  }
}

TEST(Rfc3339, ParsesOffsetsAndRejectsNonsense) {
  const auto z = time_util::parse_rfc3339("2026-01-25T22:37:33Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(time_util::unix_ms(*z), 1769380653000);
  const auto plus = time_util::parse_rfc3339("2026-01-25T23:37:33.250+01:00");
  ASSERT_TRUE(plus);
  EXPECT_EQ(time_util::unix_ms(*plus), 1769380653250);
  EXPECT_EQ(time_util::rfc3339_utc(*time_util::parse_rfc3339("2026-01-25T22:37:33+00:00")),
            "2026-01-25T22:37:33+00:00");
  for (const char* bad : {"", "2026-01-25", "2026-02-30T00:00:00Z", "2026-01-25T22:37:33",
                          "2026-01-25T25:00:00Z", "2025-02-29T00:00:00Z", "2026-01-25T22:37:33+0100"}) {
    EXPECT_FALSE(time_util::parse_rfc3339(bad)) << bad;
  }
  auto plain = time_util::parse_utc_datetime("2026-01-25 22:37:33.5");
  ASSERT_TRUE(plain);
  EXPECT_EQ(time_util::unix_ms(*plain), 1769380653500);

  // Years the nanosecond clock cannot hold: none there, whole seconds from the seconds readers.
  EXPECT_FALSE(time_util::parse_rfc3339("9999-12-31T23:59:59Z"));
  EXPECT_FALSE(time_util::parse_utc_datetime("1600-01-01 00:00:00"));
  EXPECT_EQ(time_util::parse_rfc3339_seconds("9999-12-31T23:59:59.9+01:00")->time_since_epoch().count(),
            253402300799 - 3600);
  EXPECT_EQ(time_util::parse_utc_datetime_seconds("1600-01-01 00:00:00")->time_since_epoch().count(),
            -11676096000);
  EXPECT_FALSE(time_util::parse_rfc3339_seconds("2026-02-30T00:00:00Z"));
}

TEST(LocalTime, FollowsTheTimeZone) {
  testing::ScopedEnv tz("TZ", "Europe/Paris");
  ::tzset();
  EXPECT_EQ(time_util::format_local(time_util::from_unix_ms(1769380653000), "%Y-%m-%d %H:%M:%S"),
            "2026-01-25 23:37:33");
}

TEST(Ids, UuidV4HasVersionAndVariantAndIsRandom) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = ids::new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Ids, Fnv1a64KnownValues) {
  EXPECT_EQ(ids::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(ids::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(ids::fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(ids::hex(0xabcULL, 8), "00000abc");
}

TEST(Env, ParseBoolFlagWords) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true},
      {"TRUE", true},
      {" yes ", true},
      {"On", true},
      {"0", false},
      {"false", false},
      {"NO", false},
      {"off", false},
      {"", std::nullopt},
      {"2", std::nullopt},
      {"enabled", std::nullopt},
      {"\xC2\xA0true\xE3\x80\x80", true},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(env::parse_bool_flag(text), expected) << "[" << text << "]";
}

TEST(Env, SwitchIsOnlyOneTrueYes) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},  {" True ", true}, {"YES", true},         {"on", false},
      {"0", false}, {"", false},      {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    testing::ScopedEnv env("VELLORAND_TEST_SWITCH", value);
    EXPECT_EQ(env::env_switch("VELLORAND_TEST_SWITCH"), expected) << value.value_or("<unset>");
  }
}

TEST(Env, NonBlankTrims) {
  testing::ScopedEnv env("VELLORAND_TEST_VALUE", "  abc \t");
  EXPECT_EQ(env::env_nonblank("VELLORAND_TEST_VALUE"), "abc");
  env.set("VELLORAND_TEST_VALUE", "   ");
  EXPECT_FALSE(env::env_nonblank("VELLORAND_TEST_VALUE"));
  EXPECT_EQ(env::env_var("VELLORAND_TEST_VALUE"), "   ");
}

}  // namespace
}  // namespace vellorand
