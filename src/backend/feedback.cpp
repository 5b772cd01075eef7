#include "backend/feedback.h"

#include "backend/service_call.h"
#include "base/ids.h"

namespace vellorand::backend {
namespace {

json::Json optional_text(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

}  // namespace

json::Json feedback_instruction_mock_answer() {
  return json::Json{
      {"mock", true},
      {"suggested_instruction_content",
       "Toujours orthographier les noms propres comme l'utilisateur l'indique."},
      {"suggested_instruction_title", "Orthographe noms propres"},
  };
}

Result<json::Json> backend_generate_feedback_instruction(
    const ServiceCommandState& state, const std::optional<std::string>& original_text_snippet,
    const std::optional<std::string>& corrected_text, const std::string& user_correction_comment) {
  return run_service_command(state, feedback_instruction_mock_answer, [&](const BackendClient& client) {
    const json::Json body{{"corrected_text", optional_text(corrected_text)},
                          {"original_text_snippet", optional_text(original_text_snippet)},
                          {"user_correction_comment", user_correction_comment}};
    return perform_logged(client,
                          service_request(client, HttpMethod::post, "/actions/feedback/generate-instruction",
                                          body, ids::new_uuid_v4()),
                          "generate_feedback_instruction");
  });
}

}  // namespace vellorand::backend
