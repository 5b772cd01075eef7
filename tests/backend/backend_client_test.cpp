#include "backend/backend_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/request.h"

namespace vellorand::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(NormalizeBaseUrl, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  api.vellorand.example//  ", "https://api.vellorand.example"},
      {"http://localhost:8000/", "http://localhost:8000"},
      {"https://api.vellorand.example", "https://api.vellorand.example"},
      {"HTTPS://api.vellorand.example", "https://HTTPS://api.vellorand.example"},
      {"https://host/base/path///", "https://host/base/path"},
      {"", "https://"},
      {"   ", "https://"},
      {"/", "https://"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_base_url(c.in), c.out) << '"' << c.in << '"';
}

TEST(BackendClient, BuildsAndCopiesShareOneHttpClient) {
  const BackendClient base = BackendClient::create(" api.vellorand.example/ ", " key ");
  EXPECT_EQ(base.base_url(), "https://api.vellorand.example");
  EXPECT_EQ(base.api_key(), " key ");  // trimmed only when a request is made
  EXPECT_FALSE(base.device_id());
  EXPECT_FALSE(base.session_id());
  EXPECT_EQ(base.timeout_secs(), 60u);
  EXPECT_EQ(base.timeouts().text_action, std::chrono::seconds(300));
  EXPECT_FALSE(base.timeouts().upload);

  const BackendClient full = base.with_device("dev-1", "windows", std::nullopt).with_session("s-1", "1.2.3");
  EXPECT_EQ(full.device_id(), "dev-1");
  EXPECT_EQ(full.device_platform(), "windows");
  EXPECT_FALSE(full.device_label());
  EXPECT_EQ(full.session_id(), "s-1");
  EXPECT_EQ(full.app_version(), "1.2.3");
  EXPECT_FALSE(base.device_id());  // copies are independent

  const BackendClient copy = full.clone();
  EXPECT_TRUE(copy.shares_http_client_with(full));
  EXPECT_TRUE(copy.shares_http_client_with(base));
  EXPECT_FALSE(copy.shares_http_client_with(BackendClient::create("x", "")));
  EXPECT_EQ(full.with_device(std::nullopt, std::nullopt, std::nullopt).device_platform(), std::nullopt);
}

TEST(RequestHeaders, CredentialDeviceAndWorkflowHeaders) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> label;
    std::optional<std::string> workflow;
    HeaderList expected;
  };
  const Case cases[] = {
      {"blank key sends no credential", "   ", std::nullopt, std::nullopt, {}},
      {"key is trimmed", "  abc  ", std::nullopt, std::nullopt, {{"x-api-key", "abc"}}},
      {"device token as bearer",
       " vello_tok ",
       std::nullopt,
       std::nullopt,
       {{"authorization", "Bearer vello_tok"}}},
      {"the bare prefix is a token",
       "vello_",
       std::nullopt,
       std::nullopt,
       {{"authorization", "Bearer vello_"}}},
      {"prefix in capitals is an api key",
       "VELLO_tok",
       std::nullopt,
       std::nullopt,
       {{"x-api-key", "VELLO_tok"}}},
      {"shorter than the prefix", "vello", std::nullopt, std::nullopt, {{"x-api-key", "vello"}}},
      {"control byte in label drops it", "k", "Desk\nTop", std::nullopt, {{"x-api-key", "k"}}},
      {"DEL in label drops it", "k", "Desk\x7FTop", std::nullopt, {{"x-api-key", "k"}}},
      {"tab and UTF-8 kept",
       "k",
       "Bureau\t\xC3\xA9t\xC3\xA9",
       std::nullopt,
       {{"x-api-key", "k"}, {"x-device-label", "Bureau\t\xC3\xA9t\xC3\xA9"}}},
      {"empty label sent empty", "k", "", std::nullopt, {{"x-api-key", "k"}, {"x-device-label", ""}}},
      {"workflow id last",
       "k",
       "L",
       "wf-9",
       {{"x-api-key", "k"}, {"x-device-label", "L"}, {"x-workflow-id", "wf-9"}}},
      {"workflow id with a line break dropped", "k", std::nullopt, "wf\r\nx: y", {{"x-api-key", "k"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = BackendClient::create("h", c.key).with_device(std::nullopt, std::nullopt, c.label);
    EXPECT_EQ(build_request_headers(client, c.workflow), c.expected);
  }

  const auto full = BackendClient::create("h", "k").with_device("d", "p", "l").with_session("s", "v");
  EXPECT_THAT(build_request_headers(full, "w"),
              ElementsAre(Pair("x-api-key", "k"), Pair("x-device-id", "d"), Pair("x-device-platform", "p"),
                          Pair("x-device-label", "l"), Pair("x-session-id", "s"), Pair("x-app-version", "v"),
                          Pair("x-workflow-id", "w")));
  HeaderList without_workflow = build_request_headers(full, "w");
  without_workflow.pop_back();
  EXPECT_EQ(apply_default_headers(full), without_workflow);
}

TEST(PathSegments, OutsideTextStaysOneSegment) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"abc-123_x.y~z", "abc-123_x.y~z"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a?b#c", "a%3Fb%23c"},
      {"x y/z", "x%20y%2Fz"},
      {"%41", "%2541"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
}

TEST(FormEncode, SpacesAsPlusAndReservedBytesEncoded) {
  EXPECT_EQ(form_encode({{"channel", "stable beta"}, {"locale", "fr"}}), "channel=stable+beta&locale=fr");
  EXPECT_EQ(form_encode({{"a&b", "c=d+e"}, {"k", "*-._~\xC3\xA9"}}), "a%26b=c%3Dd%2Be&k=*-._%7E%C3%A9");
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"", ""}}), "=");
}

}  // namespace
}  // namespace vellorand::backend
