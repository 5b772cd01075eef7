// The account login-code request's own client and plain-text errors, the device-token revocation
// and the listener ticket.
#include "backend/account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/command_fixture.h"

namespace vellorand::backend {
namespace {

using namespace std::chrono_literals;
using fake_service::Reply;
using ::testing::HasSubstr;

TEST(LoginErrorMessage, PrefersTheDetailThenTheBodyThenTheStatus) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"trimmed detail", 400, R"({"detail":"  Unknown account \n"})", "Unknown account"},
      {"detail before message", 400, R"({"message":"m","detail":"d"})", "d"},
      {"blank detail: the body", 400, R"( {"detail":"   "} )", R"({"detail":"   "})"},
      {"detail not a string: the body", 422, R"({"detail":[{"loc":"email"}]})",
       R"({"detail":[{"loc":"email"}]})"},
      {"plain text trimmed", 400, "  Too many requests, wait a minute \r\n",
       "Too many requests, wait a minute"},
      {"JSON string body", 400, R"("just text")", R"("just text")"},
      {"empty body", 502, "", "Login request failed with HTTP 502 Bad Gateway"},
      {"blank body", 429, " \n\t", "Login request failed with HTTP 429 Too Many Requests"},
      {"unknown status", 599, "", "Login request failed with HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(login_error_message(c.status, c.body), c.message);
  }
}

class AccountCommands : public CommandTest {};

TEST_F(AccountCommands, LoginCodeRequestsSendNoProgramHeaderAndTrimTheirFields) {
  service_.route("POST", "/public/account-login-requests", Reply::json({{"status", "sent"}}));
  ASSERT_TRUE(request_account_login_code(service_.base_url(), "a@b.c", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(request_account_login_code(service_.base_url(), "a@b.c", "  ", "\twin ").ok());
  const auto requests = service_.requests();
  EXPECT_EQ(requests[0].body, R"({"device_label":null,"email":"a@b.c","platform":null})");
  EXPECT_EQ(requests[1].body, R"({"device_label":null,"email":"a@b.c","platform":"win"})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("content-type"), "application/json");
    for (const auto& name : r.header_names()) EXPECT_FALSE(name.starts_with("x-") || name == "authorization");
  }
  // Its own client: not the stored client's connection.
  service_.route("DELETE", "/me/device-token", Reply::json({{"status", "revoked"}}));
  ASSERT_TRUE(revoke_current_device_token(state()).ok());
  EXPECT_NE(service_.last_request().connection_id, requests[1].connection_id);
}

TEST_F(AccountCommands, LoginCodeFailuresArePlainTexts) {
  EXPECT_EQ(request_account_login_code(service_.base_url(), " \t ", "d", "p").error(), "Email is required");
  EXPECT_EQ(service_.request_count(), 0u);

  service_.route("POST", "/public/account-login-requests", Reply::json({{"detail", " Invalid email "}}, 400));
  EXPECT_EQ(request_account_login_code(service_.base_url(), "x", std::nullopt, std::nullopt).error(),
            "Invalid email");
  service_.route("POST", "/public/account-login-requests", Reply::empty(502));
  EXPECT_EQ(request_account_login_code(service_.base_url(), "x", std::nullopt, std::nullopt).error(),
            "Login request failed with HTTP 502 Bad Gateway");

  // A 2xx body that is not JSON: the JSON reader's text.
  service_.route("POST", "/public/account-login-requests", Reply::text("", 200));
  const auto empty = request_account_login_code(service_.base_url(), "x", std::nullopt, std::nullopt);
  EXPECT_THAT(empty.error(), HasSubstr("unexpected end of input"));
  EXPECT_EQ(error_type(empty.error()), "plain");

  // An empty address is not refused by the command: it cannot be sent.
  const auto nowhere = request_account_login_code("", "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(error_type(nowhere.error()), "plain");

  service_.route("POST", "/public/account-login-requests", Reply::json("late").after(10min));
  const auto late = request_account_login_code(service_.base_url(), "x", std::nullopt, std::nullopt, 80ms);
  EXPECT_THAT(late.error(), HasSubstr("imed out"));
}

TEST_F(AccountCommands, RevokeAnEmptyReplyIsARequestError) {
  service_.route("DELETE", "/me/device-token", Reply::empty(204));
  const auto result = revoke_current_device_token(state());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(error_type(result.error()), "request_error");
}

TEST_F(AccountCommands, RevokeWritesItsDebugLineBeforeTheMockTest) {
  LogCapture log;
  EXPECT_EQ(revoke_current_device_token(state(true)).value(),
            (json::Json{{"mock", true}, {"status", "revoked"}}));
  EXPECT_EQ(log.messages("app_lib::commands"),
            std::vector<std::string>{"[DEBUG] revoke_current_device_token requested"});
}

TEST_F(AccountCommands, ListenerTicketNeedsANonBlankString) {
  for (const json::Json& reply : {json::Json{{"ticket", 42}}, json::Json{{"ticket", "   "}},
                                  json::Json{{"t", "x"}}, json::Json::array({"x"}), json::Json("ticket")}) {
    SCOPED_TRACE(reply.dump());
    service_.route("POST", "/remote-dictations/listener-ticket", Reply::json(reply));
    LogCapture log;
    EXPECT_EQ(create_remote_dictation_listener_ticket(state()).error(),
              R"({"message":"listener ticket missing from backend response","request_id":null,"status":null,)"
              R"("type":"request_error"})");
    EXPECT_EQ(log.messages("app_lib::backend"),
              std::vector<std::string>{
                  "[ERROR] Backend request error: listener ticket missing from backend response"});
  }
}

}  // namespace
}  // namespace vellorand::backend
