// Reading release feeds: semantic versions, the page's date form and the platform entry.
#include <gtest/gtest.h>

#include "updater/semver.h"
#include "updater/update_feed.h"

namespace vellorand::updater {
namespace {

TEST(SemVer, PrecedenceAndFullEquality) {
  struct Case {
    const char* a;
    const char* b;
    int precedence;  // sign of compare_precedence(a, b)
    bool same;
  };
  const Case cases[] = {
      {"0.2.67", "0.2.67", 0, true},
      {"0.2.68", "0.2.67", 1, false},
      {"0.10.0", "0.9.9", 1, false},
      {"1.0.0", "0.99.99", 1, false},
      {"0.2.67-beta.1", "0.2.67", -1, false},
      {"0.2.67-beta.2", "0.2.67-beta.10", -1, false},
      {"0.2.67-alpha", "0.2.67-beta", -1, false},
      {"0.2.67-1", "0.2.67-alpha", -1, false},
      {"0.2.67-alpha", "0.2.67-alpha.1", -1, false},
      {"0.2.67+build.5", "0.2.67", 0, false},
      {"0.2.67+build.5", "0.2.67+build.5", 0, true},
  };
  for (const auto& c : cases) {
    const auto a = parse_semver(c.a);
    const auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    const int got = compare_precedence(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.precedence) << c.a << " vs " << c.b;
    EXPECT_EQ(-compare_precedence(*b, *a) > 0, c.precedence > 0) << c.b << " vs " << c.a;
    EXPECT_EQ(same_version(*a, *b), c.same) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3",
                          "1.2.x", "1.2.3-be ta", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
}

TEST(FeedDate, WrittenInTheFeedsOwnOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-25T22:37:33Z", "2026-01-25 22:37:33.0 +00:00:00"},
      {"2026-01-25T02:07:03.120Z", "2026-01-25 2:07:03.12 +00:00:00"},
      {"2026-01-25T00:00:00.000000001+05:30", "2026-01-25 0:00:00.000000001 +05:30:00"},
      {"2026-01-25T09:30:00.1234567891-08:00", "2026-01-25 9:30:00.123456789 -08:00:00"},
      {"2026-01-25t09:30:00-00:00", "2026-01-25 9:30:00.0 +00:00:00"},
      {"2024-02-29T23:59:59.5z", "2024-02-29 23:59:59.5 +00:00:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(format_feed_date(in), std::optional<std::string>(out)) << in;
  for (const char* bad : {"2026-01-25", "2026-01-25T22:37:33", "2026-02-30T00:00:00Z", "2026-01-25T24:00:00Z",
                          "2026-01-25T22:37:33.Z", "2026-01-25T22:37:33+0100", "25/01/2026 22:37:33Z"}) {
    EXPECT_FALSE(format_feed_date(bad)) << bad;
  }
}

TEST(Feed, PlatformEntryOrTopLevelPackage) {
  const auto platform =
      json::Json::parse(R"({"version":"0.2.68","notes":"n","pub_date":"2026-01-25T22:37:33Z",
    "platforms":{"linux-x86_64":{"url":"u1","signature":"s1"},"windows-x86_64":{"url":"u2","signature":"s2"}}})");
  auto read = read_feed(platform);
  ASSERT_TRUE(std::holds_alternative<RemoteRelease>(read));
  const auto& release = std::get<RemoteRelease>(read);
  EXPECT_EQ(release.version_text, "0.2.68");
  EXPECT_EQ(release.notes, "n");
  EXPECT_EQ(release.date, "2026-01-25 22:37:33.0 +00:00:00");
  EXPECT_EQ(release.url, "u2");
  EXPECT_EQ(release.signature, "s2");

  read = read_feed(json::Json::parse(R"({"version":"0.2.68","url":"u","signature":"s"})"));
  ASSERT_TRUE(std::holds_alternative<RemoteRelease>(read));
  EXPECT_EQ(std::get<RemoteRelease>(read).url, "u");
  EXPECT_FALSE(std::get<RemoteRelease>(read).date);
  EXPECT_FALSE(std::get<RemoteRelease>(read).notes);

  read = read_feed(json::Json::parse(
      R"({"version":"0.2.68","platforms":{"windows-aarch64":{"url":"u","signature":"s"}}})"));
  ASSERT_TRUE(std::holds_alternative<FeedError>(read));
  EXPECT_TRUE(std::get<FeedError>(read).no_platform_entry);

  for (const char* bad : {R"([])", R"({"platforms":{}})", R"({"version":"latest","url":"u","signature":"s"})",
                          R"({"version":"0.2.68","platforms":[]})", R"({"version":"0.2.68"})",
                          R"({"version":"0.2.68","url":"u","signature":5})",
                          R"({"version":"0.2.68","url":"u","signature":"s","pub_date":"yesterday"})",
                          R"({"version":"0.2.68","url":"u","signature":"s","notes":["a"]})"}) {
    read = read_feed(json::Json::parse(bad));
    ASSERT_TRUE(std::holds_alternative<FeedError>(read)) << bad;
    EXPECT_FALSE(std::get<FeedError>(read).no_platform_entry) << bad;
  }
}

}  // namespace
}  // namespace vellorand::updater
