#include "backend/instruction_templates.h"

#include "backend/service_call.h"
#include "base/log.h"

namespace vellorand::backend {
namespace {

constexpr std::string_view kTemplatesPath = "/me/instruction-templates";

auto command_log() {
  return log::get("app_lib::commands");
}

std::string template_path(std::uint64_t id) {
  return std::string(kTemplatesPath) + "/" + encode_path_segment(std::to_string(id));
}

json::Json optional_text(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

}  // namespace

RequestResult list_instruction_templates(const BackendClient& client) {
  RequestResult result = perform_logged(client, service_request(client, HttpMethod::get, kTemplatesPath),
                                        "list_instruction_templates");
  if (result.ok() && !result.value().is_array()) {
    return backend_request_error("error decoding response body: " +
                                 json::try_read<std::vector<json::Json>>(result.value()).error());
  }
  return result;
}

Result<json::Json> backend_list_instruction_templates(const ServiceCommandState& state) {
  command_log()->debug("backend_list_instruction_templates requested");
  return run_service_command(
      state, [] { return json::Json::array(); }, list_instruction_templates);
}

Result<json::Json> backend_create_instruction_template(const ServiceCommandState& state,
                                                       const std::string& name, const std::string& scope,
                                                       const std::string& content) {
  command_log()->debug("backend_create_instruction_template requested name={}", name);
  return run_service_command(
      state,
      [] {
        return json::Json{{"id", 1}, {"mock", true}};
      },
      [&](const BackendClient& client) {
        const json::Json body{{"content", content}, {"name", name}, {"scope", scope}};
        return perform_logged(client, service_request(client, HttpMethod::post, kTemplatesPath, body),
                              "create_instruction_template");
      });
}

Result<json::Json> backend_update_instruction_template(const ServiceCommandState& state,
                                                       std::uint64_t template_id,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& scope,
                                                       const std::optional<std::string>& content) {
  command_log()->debug("backend_update_instruction_template requested id={}", template_id);
  return run_service_command(
      state,
      [&] {
        return json::Json{{"id", template_id}, {"mock", true}};
      },
      [&](const BackendClient& client) {
        const json::Json body{{"content", optional_text(content)},
                              {"name", optional_text(name)},
                              {"scope", optional_text(scope)}};
        return perform_logged(client,
                              service_request(client, HttpMethod::put, template_path(template_id), body),
                              "update_instruction_template");
      });
}

Result<json::Json> backend_delete_instruction_template(const ServiceCommandState& state,
                                                       std::uint64_t template_id) {
  command_log()->debug("backend_delete_instruction_template requested id={}", template_id);
  return run_service_command(
      state,
      [&] {
        return json::Json{{"id", template_id}, {"mock", true}, {"status", "inactive"}};
      },
      [&](const BackendClient& client) {
        return perform_logged(client, service_request(client, HttpMethod::del, template_path(template_id)),
                              "delete_instruction_template");
      });
}

}  // namespace vellorand::backend
