#include "backend/dictation_macros.h"

#include "backend/request.h"
#include "backend/service_call.h"

namespace vellorand::backend {
namespace {

constexpr std::string_view kMacrosPath = "/me/macros";

std::string macro_path(std::int64_t id) {
  return std::string(kMacrosPath) + "/" + encode_path_segment(std::to_string(id));
}

}  // namespace

Result<json::Json> backend_list_dictation_macros(const ServiceCommandState& state) {
  return run_service_command(
      state, [] { return json::Json::array(); },
      [](const BackendClient& client) { return request_json(client, HttpMethod::get, kMacrosPath); });
}

Result<json::Json> backend_create_dictation_macro(const ServiceCommandState& state, const std::string& name,
                                                  const std::vector<std::string>& triggers,
                                                  const std::string& content, std::optional<bool> enabled) {
  return run_service_command(
      state,
      [] {
        return json::Json{{"id", 1}, {"mock", true}};
      },
      [&](const BackendClient& client) {
        const json::Json body{{"content", content},
                              {"enabled", enabled.value_or(true)},
                              {"name", name},
                              {"triggers", triggers}};
        return request_json(client, HttpMethod::post, kMacrosPath, body);
      });
}

Result<json::Json> backend_update_dictation_macro(const ServiceCommandState& state, std::int64_t macro_id,
                                                  const std::optional<std::string>& name,
                                                  const std::optional<std::vector<std::string>>& triggers,
                                                  const std::optional<std::string>& content,
                                                  std::optional<bool> enabled) {
  return run_service_command(
      state,
      [&] {
        return json::Json{{"id", macro_id}, {"mock", true}};
      },
      [&](const BackendClient& client) {
        json::Json body = json::Json::object();
        if (name) body["name"] = *name;
        if (triggers) body["triggers"] = *triggers;
        if (content) body["content"] = *content;
        if (enabled) body["enabled"] = *enabled;
        return request_json(client, HttpMethod::put, macro_path(macro_id), body);
      });
}

Result<json::Json> backend_delete_dictation_macro(const ServiceCommandState& state, std::int64_t macro_id) {
  return run_service_command(
      state,
      [&] {
        return json::Json{{"id", macro_id}, {"mock", true}, {"status", "deleted"}};
      },
      [&](const BackendClient& client) {
        return request_json(client, HttpMethod::del, macro_path(macro_id));
      });
}

Result<json::Json> backend_suggest_dictation_macro(const ServiceCommandState& state,
                                                   const std::string& text) {
  return run_service_command(
      state,
      [&] {
        return json::Json{{"content", text},
                          {"name", "Mod\xC3\xA8le"},
                          {"source", "fallback"},
                          {"triggers", json::Json::array({"mod\xC3\xA8le"})},
                          {"variables", json::Json::array()}};
      },
      [&](const BackendClient& client) {
        return request_json(client, HttpMethod::post, "/me/macros/suggest", json::Json{{"text", text}});
      });
}

}  // namespace vellorand::backend
