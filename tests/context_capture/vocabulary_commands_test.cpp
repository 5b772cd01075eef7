// The context vocabulary commands: one request each, the reply unchanged, the mock answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context_capture/context_fixture.h"
#include "context_capture/context_vocabulary_commands.h"
#include "fake_service/dev_service.h"

namespace vellorand::context_capture {
namespace {

using backend::ServiceCommandState;
using context_capture::poison;
using fake_service::RecordedRequest;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The answers are compared with this as text, so a change in key order or in a null field also
// fails the test.
constexpr const char* kMockVocabulary =
    R"({"settings":{"enabled":true,"mode":"review"},"state":{"active_document":null,"terms":[],"version":2},"updated_at":null})";

// The fixture turns the fake service into an echo, which lets one comparison check both the
// request that went out and the reply that came back. Tests that need real answers replace or
// clear these routes.
class VocabularyCommands : public backend::ServiceTest {
 protected:
  VocabularyCommands() : backend_(client("k"), "backend lock poisoned") {
    // Every route answers what it received, so the reply shows it is handed back unchanged.
    for (const char* method : {"GET", "PUT", "POST", "DELETE"}) {
      // Between them the patterns cover the plain path, the level below it, such as settings and
      // terms, and the level under terms, such as accept, reject or a term id.
      for (const char* path : {"/me/context", "/me/context/*", "/me/context/terms/*"}) {
        service_.route(method, path, [](const RecordedRequest& request) {
          return Reply::json({{"received", request.method + " " + request.target}, {"updated_at", nullptr}});
        });
      }
    }
  }
  // The state works on the fixture's own client: poisoning backend_ after the state was made still
  // makes its commands fail.
  ServiceCommandState state(bool mock = false) { return {backend_, mock}; }

  Guarded<backend::BackendClient> backend_;
};

// These commands pass their arguments on without judging them, unlike the session commands, which
// clean and check theirs. An unknown mode, repeated values, a blank and an empty list all reach
// the service as given.
TEST_F(VocabularyCommands, EachCommandSendsOneRequestAndRepliesUnchanged) {
  const auto s = state();
  struct Case {
    const char* name;
    std::function<Result<json::Json>()> call;
    const char* request;
    const char* body;
  };
  const Case cases[] = {
      {"get", [&] { return get_context_vocabulary(s); }, "GET /me/context", ""},
      {"settings", [&] { return set_context_settings(s, false, "not-a-mode"); }, "PUT /me/context/settings",
       R"({"enabled":false,"mode":"not-a-mode"})"},
      {"add, unchecked and in order",
       [&] {
         // The repeat and the blank must still be in the body, in this order.
         return add_context_terms(s, {"b", "a", "b", " "}, "name");
       },
       "POST /me/context/terms", R"({"kind":"name","values":["b","a","b"," "]})"},
      {"add nothing", [&] { return add_context_terms(s, {}, "term"); }, "POST /me/context/terms",
       R"({"kind":"term","values":[]})"},
      {"accept",
       [&] {
         // The status chooses the endpoint and is not part of the body. "accepted" goes to accept,
         // while "Accepted" and an empty text both go to reject without an error.
         return set_context_term_status(s, {"t2", "t1"}, "accepted");
       },
       "POST /me/context/terms/accept", R"({"ids":["t2","t1"]})"},
      {"capitalised is a rejection", [&] { return set_context_term_status(s, {"t1"}, "Accepted"); },
       "POST /me/context/terms/reject", R"({"ids":["t1"]})"},
      {"empty status is a rejection", [&] { return set_context_term_status(s, {}, ""); },
       "POST /me/context/terms/reject", R"({"ids":[]})"},
      {"delete", [&] { return delete_context_term(s, "voc-1"); }, "DELETE /me/context/terms/voc-1", ""},
      {"delete, the id one encoded segment", [&] { return delete_context_term(s, "a/b?c d"); },
       "DELETE /me/context/terms/a%2Fb%3Fc%20d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clear_requests();
    const auto reply = c.call();
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The null field has to survive, which shows that the reply is not rebuilt from known fields.
    EXPECT_EQ(reply.value(), json::Json({{"received", c.request}, {"updated_at", nullptr}}));
    ASSERT_EQ(service_.request_count(), 1u);
    const RecordedRequest request = service_.last_request();
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("x-api-key"), "k");
    // Vocabulary calls belong to the user and not to a recording, so they carry no workflow id.
    EXPECT_FALSE(request.header("x-workflow-id"));
  }
}

TEST_F(VocabularyCommands, MockAnswersSendNothing) {
  // Poisoned first, to show that the mock answers without needing the client's lock.
  poison(backend_);
  const auto s = state(true);
  // The five commands give the same fixed answer whatever their arguments, so an addition or a
  // changed setting does not show in the mock vocabulary.
  for (const auto& reply : {get_context_vocabulary(s), set_context_settings(s, true, "manual"),
                            add_context_terms(s, {"x"}, "term"),
                            set_context_term_status(s, {"x"}, "accepted"), delete_context_term(s, "x")}) {
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::to_text(reply.value()), kMockVocabulary);
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(VocabularyCommands, Failures) {
  const auto s = state();
  // A status of 200 is not enough: an empty body cannot be read as JSON, so the command reports a
  // request_error rather than a backend_response.
  service_.route("POST", "/me/context/terms", Reply::empty(200));
  const auto empty = add_context_terms(s, {"x"}, "term");
  ASSERT_FALSE(empty.ok());  // the service may have added them, but the reply is not JSON
  EXPECT_THAT(empty.error(), HasSubstr(R"("type":"request_error")"));

  // Here the service did answer with JSON, so the error carries its status and its detail text.
  service_.route("DELETE", "/me/context/terms/*", Reply::json({{"detail", "unknown term"}}, 404));
  EXPECT_EQ(delete_context_term(s, "x").error(),
            R"({"message":"unknown term","request_id":null,"status":404,"type":"backend_response"})");

  service_.clear_requests();
  poison(backend_);
  for (const auto& reply : {get_context_vocabulary(s), set_context_settings(s, true, "manual"),
                            add_context_terms(s, {"x"}, "term"),
                            set_context_term_status(s, {"x"}, "accepted"), delete_context_term(s, "x")}) {
    // A poisoned client is reported as "lock" by these commands, not with the message the fixture
    // gave to its guard.
    EXPECT_EQ(reply.error(), "lock");
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(VocabularyCommands, AgainstTheDevService) {
  // The echo routes cover the same paths, so they are removed before the dev routes go in.
  service_.clear_routes();
  fake_service::install_dev_routes(service_);
  const auto s = state();
  // Joins value and status, so that one comparison covers the terms, their order and their
  // statuses.
  auto statuses = [](const json::Json& vocabulary) {
    std::vector<std::string> out;
    for (const auto& t : vocabulary["state"]["terms"])
      out.push_back(t["value"].get<std::string>() + ":" + t["status"].get<std::string>());
    return out;
  };
  const auto initial = get_context_vocabulary(s);
  ASSERT_TRUE(initial.ok());
  EXPECT_EQ(initial.value()["settings"], json::Json({{"enabled", true}, {"mode", "review"}}));

  // "lorem" matches the existing "Lorem" in another case and adds no second entry. "Zermatt" is
  // new and ends up accepted without a status call of its own.
  ASSERT_TRUE(add_context_terms(s, {"Zermatt", "lorem"}, "term").ok());
  // A rejected term stays in the list under its new status; it is not removed.
  ASSERT_TRUE(set_context_term_status(s, {"voc-1"}, "rejected").ok());
  const auto after = set_context_term_status(s, {"voc-3"}, "accepted");
  ASSERT_TRUE(after.ok());
  EXPECT_THAT(statuses(after.value()),
              ElementsAre("Vellorand:rejected", "SpeechMike:accepted", "Lorem:accepted",
                          "Quarterly Review:accepted", "Zermatt:accepted"));
  EXPECT_EQ(after.value()["state"]["version"], 5);
  EXPECT_TRUE(after.value()["updated_at"].is_string());

  const auto settings = set_context_settings(s, false, "automatic");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings.value()["settings"], json::Json({{"enabled", false}, {"mode", "automatic"}}));
  // The unknown mode is refused by the service with 422, since the command itself sends any text
  // as the mode.
  EXPECT_THAT(set_context_settings(s, true, "sometimes").error(), HasSubstr(R"("status":422)"));
  // voc-5 is Zermatt, the fifth term. Deleting it again gives 404, so a repeated delete is an
  // error here and not a silent success.
  ASSERT_TRUE(delete_context_term(s, "voc-5").ok());
  EXPECT_THAT(delete_context_term(s, "voc-5").error(), HasSubstr(R"("status":404)"));
}

}  // namespace
}  // namespace vellorand::context_capture
