// The content commands' slug and asset-id checks, and their place after the mock test and the lock.
#include "backend/content.h"

#include <gtest/gtest.h>

#include "backend/command_fixture.h"

namespace vellorand::backend {
namespace {

using fake_service::Reply;

// Pins down which strings the content commands accept and which error wins when several could
// apply, first by calling the two validators directly, then by running the commands against the
// fixture's fake service. The command tests go through that one service, so a request count of
// zero shows that the calls ended before sending. The last tests look at a request as the service
// parsed it, and at how an empty or a refused reply turns into an error string.
TEST(ContentValidation, Slugs) {
  struct Case {
    std::string slug;
    bool valid;
  };
  // A lone hyphen passes, so there is no rule on where hyphens stand. The last case gives its
  // length of 3 because a conversion from the bare literal would stop at the NUL and test the
  // valid slug "a" instead.
  const Case cases[] = {
      {"getting-started-2", true},
      {"a", true},
      {"-", true},
      {"0", true},
      {"", false},
      {"Getting-Started", false},
      {"getting_started", false},
      {"help.", false},
      {"caf\xC3\xA9", false},
      {"a b", false},
      {"a/b", false},
      {"..", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_content_slug(c.slug), c.valid) << c.slug;
}

TEST(ContentValidation, AssetIds) {
  const std::string valid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  ASSERT_EQ(valid.size(), 64u);
  struct Case {
    std::string id;
    bool valid;
  };
  // The last three keep the length at 64 and change only the final character. In ASCII '/' comes
  // just before '0' and 'g' just after 'f', so they catch a range test that is off by one.
  const Case cases[] = {
      {valid, true},
      {std::string(64, 'f'), true},
      {valid.substr(1), false},
      {valid + "0", false},
      {"", false},
      {valid.substr(0, 63) + "A", false},
      {valid.substr(0, 63) + "g", false},
      {valid.substr(0, 63) + "/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_content_asset_id(c.id), c.valid) << c.id;
}

class ContentCommands : public CommandTest {};

TEST_F(ContentCommands, ARejectedSlugOrAssetIdSendsNothing) {
  EXPECT_EQ(backend_content_item(state(), "Getting-Started", "desktop", "fr").error(),
            "Invalid content slug");
  EXPECT_EQ(backend_content_item(state(), "", "desktop", "fr").error(), "Invalid content slug");
  EXPECT_EQ(backend_content_item(state(), "../me", "desktop", "fr").error(), "Invalid content slug");
  EXPECT_EQ(backend_content_asset_access(state(), std::string(63, 'a'), "desktop").error(),
            "Invalid content asset id");
  EXPECT_EQ(backend_content_asset_access(state(), std::string(64, 'A'), "desktop").error(),
            "Invalid content asset id");
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(ContentCommands, TheMockTestComesBeforeTheCheckAndTheLockBeforeIt) {
  // Has to come before the calls: a mock answer given after it shows that the lock was not needed.
  poison(backend_);
  // Mock back-end: no check, no lock.
  const auto item = backend_content_item(state(true), "Not A Slug!", "c h", "x&y");
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item.value()["slug"], "Not A Slug!");
  EXPECT_EQ(item.value()["channel"], "c h");
  EXPECT_EQ(item.value()["locale"], "x&y");
  EXPECT_EQ(backend_content_asset_access(state(true), "bad", "c").error(),
            "Mock content assets are unavailable");
  EXPECT_EQ(backend_content_feed(state(true), "c", "l").value()["count"], 0);
  // Poisoned lock: "lock" wins over a bad slug or asset id.
  EXPECT_EQ(backend_content_item(state(), "Bad Slug", "c", "l").error(), "lock");
  EXPECT_EQ(backend_content_asset_access(state(), "bad", "c").error(), "lock");
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(ContentCommands, ChannelAndLocaleReachTheServiceAsGiven) {
  service_.route("GET", "/content/feed", Reply::json({{"items", json::Json::array()}}));
  const std::string channel = "desk top&x=1+2";
  const std::string locale = "fr-CA \xC3\xA9";
  ASSERT_TRUE(backend_content_feed(state(), channel, locale).ok());
  const auto r = service_.last_request();
  // A space goes out as +, so a literal + must be %2B or it would be read back as a space. The
  // decoded pairs below show that both values survive the round trip.
  EXPECT_EQ(r.query, "channel=desk+top%26x%3D1%2B2&locale=fr-CA+%C3%A9");
  ASSERT_EQ(r.query_pairs.size(), 2u);
  EXPECT_EQ(r.query_pairs[0], (std::pair<std::string, std::string>{"channel", channel}));
  EXPECT_EQ(r.query_pairs[1], (std::pair<std::string, std::string>{"locale", locale}));
}

TEST_F(ContentCommands, RepliesAreReadTextFirst) {
  service_.route("GET", "/content/items/x", Reply::text("", 200));
  const auto empty = backend_content_item(state(), "x", "c", "l");
  ASSERT_FALSE(empty.ok());
  // A 200 status is not enough, since an empty body is no JSON value. The 410 below keeps its raw
  // text as the message.
  EXPECT_EQ(error_type(empty.error()), "request_error");
  service_.route("GET", "/content/items/x", Reply::text("gone", 410));
  EXPECT_EQ(backend_content_item(state(), "x", "c", "l").error(),
            R"({"message":"gone","request_id":null,"status":410,"type":"backend_response"})");
}

}  // namespace
}  // namespace vellorand::backend
