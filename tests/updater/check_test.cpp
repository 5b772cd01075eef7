// The update check against a release host played by the fake service.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "platform/text_encoding.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "update_fixture.h"
#include "updater/updater.h"
#include "updater/updater_service.h"

namespace vellorand::updater {
namespace {

using fake_service::Reply;
using fixture::UpdateTest;

// A base is the feed address without its last part when that ends in .json, and without outer
// spaces and trailing slashes. The channel's own file name is added to it later, which is why the
// name of the configured file does not matter.
TEST(FeedBase, DerivedFromTheFirstEndpointOrTheOverride) {
  struct Case {
    const char* name;
    // Kept as JSON, not as a list of strings, so that rows can hold an empty array or a number.
    json::Json endpoints;
    // No value means that no override was given. A blank one is treated the same way and leads
    // back to the configured endpoint, not to the built-in base.
    std::optional<std::string> override_endpoint;
    const char* base;
  };
  const char* builtin = "https://releases.vellorand.example/vellorand/updates";
  // In the blank endpoint row, " / " loses its spaces and then its slash; nothing is left, so the
  // built-in base is used.
  const std::vector<Case> cases = {
      {"shipped stable feed",
       {"https://r.example/vellorand/updates/stable.json"},
       {},
       "https://r.example/vellorand/updates"},
      {"beta feed", {"https://r.example/u/beta.json"}, {}, "https://r.example/u"},
      {"other .json file", {"https://r.example/u/latest.json"}, {}, "https://r.example/u"},
      {"trailing slashes, no .json", {"  https://r.example/u//  "}, {}, "https://r.example/u"},
      {"only the first endpoint counts",
       {"https://a.example/x/stable.json", "https://b.example/y.json"},
       {},
       "https://a.example/x"},
      {"no endpoints", json::Json::array(), {}, builtin},
      {"blank endpoint", {" / "}, {}, builtin},
      {"endpoint not text", {5}, {}, builtin},
      {"override replaces the endpoint",
       {"https://r.example/u/stable.json"},
       "http://127.0.0.1:9/v/updates/stable.json",
       "http://127.0.0.1:9/v/updates"},
      {"blank override is ignored", {"https://r.example/u/stable.json"}, "  ", "https://r.example/u"},
  };
  for (const auto& c : cases) {
    UpdaterEnvironment environment;
    environment.builtin_base = builtin;
    // The list is looked up under plugins, updater, endpoints, so the same nesting is built here.
    environment.config_json = json::Json{{"plugins", {{"updater", {{"endpoints", c.endpoints}}}}}}.dump();
    environment.endpoint_override = c.override_endpoint;
    EXPECT_EQ(feed_base(environment), c.base) << c.name;
  }
  // Configuration that does not parse is no error for feed_base: it falls back to the built-in
  // base as if no endpoint were listed.
  UpdaterEnvironment unreadable;
  unreadable.builtin_base = builtin;
  unreadable.config_json = "{not json";
  EXPECT_EQ(feed_base(unreadable), builtin);
}

TEST_F(UpdateTest, ChannelPicksTheFeedAndTheReplyNamesIt) {
  service.route("GET", "/vellorand/updates/stable.json", Reply::json(feed("0.2.68")));
  service.route("GET", "/vellorand/updates/beta.json", Reply::json(feed("0.3.0-beta.1")));
  // Names are matched without regard to case or outer spaces. An unknown name such as "nightly"
  // turns into stable and never becomes part of the requested path.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"Beta", "beta"}, {" BETA ", "beta"}, {"", "stable"}, {"nightly", "stable"}, {std::nullopt, "stable"}};
  for (const auto& [channel, expected] : cases) {
    // Forgets the previous row's request, so that last_request below can come from this check
    // alone.
    service.clear_requests();
    auto reply = check(channel, std::nullopt);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The reply carries the channel that was used, not the text that was passed in: " BETA " is
    // answered as "beta".
    EXPECT_EQ(reply.value()["channel"], expected);
    EXPECT_EQ(reply.value()["allowDowngrades"], false);
    EXPECT_EQ(service.last_request().path, "/vellorand/updates/" + expected + ".json");
  }
}

TEST_F(UpdateTest, MetadataMembersInOrderAndTheSlotHoldsTheUpdate) {
  const auto document = feed("0.2.68", "sig");
  service.route("GET", "/vellorand/updates/stable.json", Reply::json(document));
  auto reply = check("stable", true);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // An ordered object keeps members as inserted, so comparing the dumps checks their order as well
  // as their values. A sorted one would hide a change of order.
  json::OrderedJson expected = json::OrderedJson::object();
  expected["channel"] = "stable";
  expected["allowDowngrades"] = true;
  expected["currentVersion"] = "0.2.67";
  expected["version"] = "0.2.68";
  expected["date"] = "2026-01-25 22:37:33.0 +00:00:00";
  expected["body"] = "Notes of 0.2.68";
  expected["rawJson"] = document;
  EXPECT_EQ(reply.value().dump(), expected.dump());

  auto slot = pending.lock();
  // Taking the lock can fail, so ok() comes first. One star then reaches the guard and the second
  // the optional update behind it.
  ASSERT_TRUE(slot.ok() && **slot);
  EXPECT_EQ((**slot)->download_url, package_url());
  EXPECT_EQ((**slot)->signature, "sig");
  EXPECT_EQ((**slot)->raw_json, document);
}

TEST_F(UpdateTest, ComparatorFollowsAllowDowngrades) {
  struct Case {
    const char* offered;
    bool allow;
    bool update;
  };
  // The running version is 0.2.67. Without downgrades an offer must be strictly newer; with them
  // it is enough that it differs. Semantic versioning puts 0.2.67-rc.1 before 0.2.67, and gives
  // 0.2.67+build.7 the same rank, so both need the permission, while 0.2.68-beta.1 is newer and
  // does not.
  const Case cases[] = {
      {"0.2.66", false, false},         {"0.2.66", true, true},   // older
      {"0.2.67", false, false},         {"0.2.67", true, false},  // same
      {"0.2.68", false, true},          {"0.2.68", true, true},   // newer
      {"0.2.68-beta.1", false, true},   {"0.2.67-rc.1", false, false},
      {"0.2.67-rc.1", true, true},                                       // pre-releases
      {"0.2.67+build.7", false, false}, {"0.2.67+build.7", true, true},  // build part only
  };
  for (const auto& c : cases) {
    service.route("GET", "/vellorand/updates/stable.json", Reply::json(feed(c.offered)));
    auto reply = check("stable", c.allow);
    ASSERT_TRUE(reply.ok()) << c.offered << ": " << reply.error();
    if (c.update) {
      EXPECT_EQ(reply.value()["version"], c.offered) << c.offered << " allow=" << c.allow;
      EXPECT_EQ(pending_version(), c.offered);
    } else {
      EXPECT_TRUE(reply.value().is_null()) << c.offered << " allow=" << c.allow;
      // The slot is shared by the rows, so this is a real test: the second row stores 0.2.66 and
      // the third, offering the same version as the running one, has to remove it.
      EXPECT_EQ(pending_version(), std::nullopt) << "no update empties the slot";
    }
  }
}

TEST_F(UpdateTest, OutcomesThatKeepOrEmptyTheSlot) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> error;  // none: the reply is null and the slot emptied
  };
  // The first two rows are successful checks that found nothing to offer; the others are failures.
  // A redirect counts as a failure like 404 or 500. The garbage row stops after the fixed prefix
  // because the parser supplies the rest.
  const std::vector<Case> cases = {
      {"204", Reply::empty(204), std::nullopt},
      {"no entry for this platform",
       Reply::json(
           {{"version", "0.2.68"}, {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}}),
       std::nullopt},
      {"500", Reply::json({{"detail", "boom"}}, 500),
       "Failed to check updates: Could not fetch a valid release JSON from the remote"},
      {"404", Reply::text("missing", 404),
       "Failed to check updates: Could not fetch a valid release JSON from the remote"},
      {"redirect is not followed", Reply::empty(302).with_header("Location", "/vellorand/updates/beta.json"),
       "Failed to check updates: Could not fetch a valid release JSON from the remote"},
      {"garbage", Reply::malformed_json(), "Failed to check updates: invalid release JSON: "},
      {"version not semver", Reply::json({{"version", "latest"}, {"url", "u"}, {"signature", "s"}}),
       "Failed to check updates: invalid release JSON: `version` \"latest\" is not a semantic version"},
  };
  for (const auto& c : cases) {
    {
      // Puts in a version that no row offers, so finding 9.9.9 afterwards proves that the check
      // left the slot alone. The block ends before check() runs because the check needs the same
      // lock to change the slot.
      auto slot = pending.lock();
      Update earlier;
      earlier.version = "9.9.9";
      **slot = earlier;
    }
    service.route("GET", "/vellorand/updates/stable.json", c.reply);
    // Created per row so that the log line of the platform row is not looked for among the
    // messages of later rows.
    testing::LogCapture logs;
    auto reply = check();
    if (c.error) {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_TRUE(reply.error().starts_with(*c.error)) << c.name << ": " << reply.error();
      EXPECT_EQ(pending_version(), "9.9.9") << c.name << ": a failed check keeps the slot";
    } else {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
      EXPECT_TRUE(reply.value().is_null()) << c.name;
      EXPECT_EQ(pending_version(), std::nullopt) << c.name;
    }
    // Compares two booleans, so the line has to appear in the platform row and must be absent in
    // the others, including 204, which also ends with no update.
    EXPECT_EQ(logs.contains(
                  "Updater feed " + service.base_url() +
                  "/vellorand/updates/stable.json has no entry for this platform; treating as up to date"),
              std::string(c.name) == "no entry for this platform")
        << c.name;
  }
  // Nothing listening: the transport's own description.
  environment = make_environment("http://127.0.0.1:1/vellorand/updates/stable.json");
  auto reply = check();
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Failed to check updates: ")) << reply.error();
}

// The feed is outside text: deep nesting and stray bytes are refused with the reader's own words, and a
// feed within the nesting limit reaches the page whole.
TEST_F(UpdateTest, HostileFeedsAreRefusedAndDeepButValidOnesKept) {
  // Builds arrays inside arrays: nested(2, "1") gives [[1]].
  const auto nested = [](int levels, const std::string& middle) {
    return std::string(static_cast<std::size_t>(levels), '[') + middle +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  const std::string too_deep =
      "Failed to check updates: invalid release JSON: nesting deeper than 512 levels";
  // The third row is 601 levels deep, 600 arrays inside the object, so the limit is also tested
  // inside a feed that otherwise begins normally. The last row has a byte that can never occur in
  // UTF-8.
  const std::vector<std::pair<std::string, std::string>> refused{
      {nested(100'000, ""), too_deep},
      {nested(20'000, "1"), too_deep},
      {R"({"version": "0.2.68", "extra": )" + nested(600, "") + "}", too_deep},
      {"{\"version\": \"\xff\"}", "Failed to check updates: invalid release JSON: parse error"},
  };
  for (const auto& [body, error] : refused) {
    // Sent as plain text with a JSON content type, since these bodies could not be built as JSON
    // values first.
    service.route("GET", "/vellorand/updates/stable.json", Reply::text(body, 200, "application/json"));
    auto reply = check();
    // Prints the size and not the body, which is 200,000 characters long in the first row.
    ASSERT_FALSE(reply.ok()) << body.size();
    EXPECT_TRUE(reply.error().starts_with(error)) << reply.error();
    // The JSON library begins its exception texts this way; that prefix must not reach the caller.
    EXPECT_EQ(reply.error().find("[json.exception"), std::string::npos) << reply.error();
    // The error must not repeat the stray byte: the JSON library by default throws when asked to
    // dump a string that is not valid UTF-8.
    EXPECT_TRUE(platform::is_valid_utf8(reply.error())) << reply.error();
  }

  json::Json document = feed("0.2.68", "sig");
  // 500 arrays inside the document's object make 501 levels, just under the limit of 512.
  document["extra"] = json::Json::parse(nested(500, ""));
  service.route("GET", "/vellorand/updates/stable.json", Reply::json(document));
  auto reply = check();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["rawJson"].dump(), document.dump());
}

TEST_F(UpdateTest, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string endpoint;
    bool allow_loopback_http;
    bool packaged;
    std::string pubkey;
    std::string error_start;
  };
  const std::string feed_url = service.base_url() + "/vellorand/updates/stable.json";
  // Each row is stopped by a different rule. The loopback address is refused when http is not
  // allowed, and allowing it does not extend to another host. "not a url" has no .json ending, so
  // it is taken as a base and the error shows it with /stable.json added.
  const std::vector<Case> cases = {
      {"packaged", feed_url, true, true, signer.public_key_base64(),
       "Updater is managed by Microsoft Store for packaged builds."},
      {"http outside development builds", feed_url, false, false, signer.public_key_base64(),
       "Failed to configure updater endpoint: "},
      {"http to another host", "http://releases.vellorand.example/u/stable.json", true, false,
       signer.public_key_base64(), "Failed to configure updater endpoint: "},
      {"not a URL", "not a url", true, false, signer.public_key_base64(),
       "Invalid updater endpoint 'not a url/stable.json': "},
      {"key that does not decode", feed_url, true, false, "not-a-key", "Failed to create updater: "},
  };
  // A working feed is in place, so a check that got past its refusal would succeed and be noticed.
  service.route("GET", "/vellorand/updates/stable.json", Reply::json(feed("0.2.68")));
  for (const auto& c : cases) {
    environment = make_environment(c.endpoint);
    environment.allow_loopback_http = c.allow_loopback_http;
    environment.settings.pubkey = c.pubkey;
    // Belongs to the fixture and outlives the row, so it is set every time; the packaged row would
    // otherwise decide the rows after it.
    packaged = c.packaged;
    service.clear_requests();
    auto reply = check();
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << c.name << ": " << reply.error();
    EXPECT_EQ(service.request_count(), 0u) << c.name;
  }
  // An empty key builds: it only refuses at install time.
  environment = make_environment(feed_url);
  environment.settings.pubkey = "";
  packaged = false;
  EXPECT_TRUE(check().ok());
}

TEST_F(UpdateTest, RequestsCarryNoServiceHeader) {
  // Signed over "pkg", the very bytes served as the package below, so that the install passes its
  // signature check and both requests are made.
  service.route("GET", "/vellorand/updates/stable.json",
                Reply::json(feed("0.2.68", signer.signature_base64("pkg"))));
  service.route("GET", "/packages/setup.exe", Reply::text("pkg", 200, "application/octet-stream"));
  ASSERT_TRUE(check().ok());
  // Needs the check before it, which leaves the update to install in the slot.
  ASSERT_TRUE(install().ok());
  const auto requests = service.requests();
  // Stops the test on any other count, as the lines below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    // A list of permitted names rather than forbidden ones: any further header, whatever it is
    // called, fails the test.
    for (const auto& name : request.header_names())
      EXPECT_TRUE(name == "host" || name == "accept") << request.path << " sent " << name;
  }
}

TEST_F(UpdateTest, SlotIsFreeDuringTheFetchAndTheLastCheckToFinishDecides) {
  fake_service::HeldReplies held;
  service.route("GET", "/vellorand/updates/beta.json", held.answer(Reply::json(feed("0.3.0-beta.1"))));
  service.route("GET", "/vellorand/updates/stable.json", Reply::json(feed("0.2.68")));
  // The async policy forces a thread of its own; a deferred call would not start before get() and
  // the wait below would run out.
  auto slow = std::async(std::launch::async, [this] { return check("beta"); });
  // Continues once the beta request has reached the service, so that check is truly in the middle
  // of its fetch.
  ASSERT_TRUE(held.wait_for_held(1, testing::kPatience));
  {
    // Would block here if the waiting check kept the lock while its reply is held back.
    auto slot = pending.lock();  // not held across the network
    ASSERT_TRUE(slot.ok());
  }
  ASSERT_TRUE(check("stable").ok());
  EXPECT_EQ(pending_version(), "0.2.68");
  // Lets the beta check finish last although it began first. Its result replaces 0.2.68, so the
  // order of finishing counts, not the order of starting.
  held.release();
  ASSERT_TRUE(slow.get().ok());
  EXPECT_EQ(pending_version(), "0.3.0-beta.1");
}

TEST(UpdaterService, RefusesThePagesDirectCallsNamingTheCommands) {
  // A default environment is enough, as the refusal depends on no feed, key or version.
  UpdaterService service(UpdaterEnvironment{});
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    auto reply = service.call(command, json::Json::object());
    ASSERT_FALSE(reply.ok());
    // Looks for the two command names inside the message, leaving its other wording free to
    // change.
    EXPECT_NE(reply.error().find("updater_check_channel"), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find("updater_install_channel"), std::string::npos) << reply.error();
  }
}

}  // namespace
}  // namespace vellorand::updater
