// Edge cases of the template, macro and feedback commands that the command table does not reach:
// bodies of partial updates, debug and error lines, fresh workflow ids, replies that are not JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/command_fixture.h"
#include "backend/dictation_macros.h"
#include "backend/feedback.h"
#include "backend/instruction_templates.h"

namespace vellorand::backend {
namespace {

using fake_service::Reply;
using ::testing::ElementsAre;
using Json = json::Json;

class RequestShapes : public CommandTest {
 protected:
  std::string last_body() const { return service_.last_request().body; }
};

TEST_F(RequestShapes, TemplateUpdatesAlwaysCarryTheThreeKeys) {
  service_.route("PUT", "/me/instruction-templates/*", Reply::json({{"ok", true}}));
  ASSERT_TRUE(backend_update_instruction_template(state(), 0, std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(service_.last_request().path, "/me/instruction-templates/0");
  EXPECT_EQ(last_body(), R"({"content":null,"name":null,"scope":null})");
  ASSERT_TRUE(backend_update_instruction_template(state(), 7, "", "org", "c").ok());
  EXPECT_EQ(last_body(), R"({"content":"c","name":"","scope":"org"})");
}

TEST_F(RequestShapes, TemplateRepliesMustBeJsonAndTheListAnArray) {
  service_.route("DELETE", "/me/instruction-templates/3", Reply::empty(204));
  EXPECT_EQ(error_type(backend_delete_instruction_template(state(), 3).error()), "request_error");
  service_.route("GET", "/me/instruction-templates", Reply::json({{"templates", Json::array()}}));
  EXPECT_EQ(error_type(backend_list_instruction_templates(state()).error()), "request_error");
}

TEST_F(RequestShapes, TemplateCommandsLogTheirDebugLineBeforeTheMockTestAndTheirFailures) {
  {
    LogCapture log;
    const auto s = state(/*mock=*/true);
    EXPECT_EQ(backend_list_instruction_templates(s).value(), Json::array());
    EXPECT_EQ(backend_create_instruction_template(s, "Bref", "personal", "x").value(),
              (Json{{"id", 1}, {"mock", true}}));
    EXPECT_EQ(backend_update_instruction_template(s, 0, std::nullopt, std::nullopt, std::nullopt).value(),
              (Json{{"id", 0}, {"mock", true}}));
    EXPECT_EQ(backend_delete_instruction_template(s, 9).value(),
              (Json{{"id", 9}, {"mock", true}, {"status", "inactive"}}));
    EXPECT_THAT(log.messages("app_lib::commands"),
                ElementsAre("[DEBUG] backend_list_instruction_templates requested",
                            "[DEBUG] backend_create_instruction_template requested name=Bref",
                            "[DEBUG] backend_update_instruction_template requested id=0",
                            "[DEBUG] backend_delete_instruction_template requested id=9"));
  }
  service_.route("POST", "/me/instruction-templates", Reply::text("bad", 400));
  service_.route("PUT", "/me/instruction-templates/5", Reply::text("", 599));
  service_.route("DELETE", "/me/instruction-templates/5", Reply::text("gone!", 410));
  LogCapture log;
  (void)backend_create_instruction_template(state(), "n", "s", "c");
  (void)backend_update_instruction_template(state(), 5, std::nullopt, std::nullopt, std::nullopt);
  (void)backend_delete_instruction_template(state(), 5);
  std::vector<std::string> failure_lines;
  for (const auto& line : log.messages("app_lib::backend")) {
    if (line.find(" failed status=") != std::string::npos) failure_lines.push_back(line);
  }
  EXPECT_THAT(
      failure_lines,
      ElementsAre("[ERROR] Backend create_instruction_template failed status=400 Bad Request body_len=3",
                  "[ERROR] Backend update_instruction_template failed status=599 <unknown status code> "
                  "body_len=0",
                  "[ERROR] Backend delete_instruction_template failed status=410 Gone body_len=5"));
}

TEST_F(RequestShapes, MacroBodies) {
  service_.route("POST", "/me/macros", Reply::json({{"id", 1}}));
  service_.route("PUT", "/me/macros/*", Reply::json({{"id", 1}}));
  struct Case {
    const char* name;
    std::function<Result<Json>()> call;
    const char* path;
    const char* body;
  };
  const auto s = state();
  const Case cases[] = {
      {"create, enabled false", [&] { return backend_create_dictation_macro(s, "n", {}, "", false); },
       "/me/macros", R"({"content":"","enabled":false,"name":"n","triggers":[]})"},
      {"update, id only", [&] { return backend_update_dictation_macro(s, 42, {}, {}, {}, {}); },
       "/me/macros/42", "{}"},
      {"update, enabled false alone",
       [&] { return backend_update_dictation_macro(s, INT64_MIN, {}, {}, {}, false); },
       "/me/macros/-9223372036854775808", R"({"enabled":false})"},
      {"update, every key",
       [&] {
         return backend_update_dictation_macro(s, 0, "n", std::vector<std::string>{"a", "b"}, "c", true);
       },
       "/me/macros/0", R"({"content":"c","enabled":true,"name":"n","triggers":["a","b"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.call().ok());
    EXPECT_EQ(service_.last_request().path, c.path);
    EXPECT_EQ(last_body(), c.body);
  }
}

TEST_F(RequestShapes, MacroMockAnswersEchoTheirArguments) {
  poison(backend_);
  EXPECT_EQ(backend_delete_dictation_macro(state(true), -7).value(),
            (Json{{"id", -7}, {"mock", true}, {"status", "deleted"}}));
  EXPECT_EQ(backend_suggest_dictation_macro(state(true), "").value()["content"], "");
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(RequestShapes, FeedbackSendsAFreshWorkflowIdEachTime) {
  service_.route("POST", "/actions/feedback/generate-instruction", Reply::json({{"ok", 1}}));
  ASSERT_TRUE(backend_generate_feedback_instruction(state(), std::nullopt, std::nullopt, "c").ok());
  ASSERT_TRUE(backend_generate_feedback_instruction(state(), "a", "b", "c").ok());
  const auto requests = service_.requests();
  EXPECT_EQ(requests[0].body,
            R"({"corrected_text":null,"original_text_snippet":null,"user_correction_comment":"c"})");
  EXPECT_EQ(requests[1].body,
            R"({"corrected_text":"b","original_text_snippet":"a","user_correction_comment":"c"})");
  EXPECT_NE(requests[0].header("x-workflow-id"), requests[1].header("x-workflow-id"));
}

TEST_F(RequestShapes, FeedbackFailures) {
  service_.route("POST", "/actions/feedback/generate-instruction", Reply::text("server broke", 500));
  LogCapture log;
  EXPECT_EQ(backend_generate_feedback_instruction(state(), std::nullopt, std::nullopt, "c").error(),
            R"({"message":"server broke","request_id":null,"status":500,"type":"backend_response"})");
  EXPECT_EQ(
      log.messages("app_lib::backend").at(0),
      "[ERROR] Backend generate_feedback_instruction failed status=500 Internal Server Error body_len=12");
  for (const Reply& reply : {Reply::text("", 200), Reply::malformed_json()}) {
    service_.route("POST", "/actions/feedback/generate-instruction", reply);
    EXPECT_EQ(error_type(backend_generate_feedback_instruction(state(), {}, {}, "c").error()),
              "request_error");
  }
}

}  // namespace
}  // namespace vellorand::backend
