#include "backend/instruction_settings.h"

#include <algorithm>

#include "backend/instruction_templates.h"
#include "backend/service_call.h"

namespace vellorand::backend {
namespace {

constexpr std::string_view kSettingsPath = "/me/instruction-settings";
constexpr std::size_t kMaxActiveTemplates = 5;

std::optional<std::uint64_t> non_negative_integer(const json::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// A decoded 2xx reply, or the error text of the command: the BackendError JSON, or the reader's message.
Result<InstructionSettings> decode_reply(RequestResult reply) {
  if (!reply.ok()) return Err{reply.failure().text()};
  try {
    return instruction_settings_from_json(reply.value());
  } catch (const json::JsonError& e) {
    return Err{e.what()};
  }
}

bool holds_nothing(const InstructionSettings& settings) {
  return !settings.apply_instructions && settings.active_template_ids.empty();
}

}  // namespace

json::OrderedJson to_json(const InstructionSettings& settings) {
  json::OrderedJson out = json::OrderedJson::object();
  out["apply_instructions"] = settings.apply_instructions;
  out["active_template_ids"] = settings.active_template_ids;
  return out;
}

InstructionSettings instruction_settings_from_json(const json::Json& value) {
  const json::RecordReader reader(value, "InstructionSettings",
                                  {"apply_instructions", "active_template_ids"});
  InstructionSettings out;
  out.apply_instructions = reader.required<bool>("apply_instructions");
  out.active_template_ids = reader.required<std::vector<std::uint64_t>>("active_template_ids");
  return out;
}

InstructionSettings load_local_instruction_settings(InstructionSettingsStore& store) {
  InstructionSettings out;
  const auto apply = store.get(kInstructionApplyKey);
  if (!apply.ok()) return out;
  if (*apply && (*apply)->is_boolean()) out.apply_instructions = (*apply)->get<bool>();
  const auto ids = store.get(kInstructionActiveTemplateIdsKey);
  if (ids.ok() && *ids && (*ids)->is_array()) {
    for (const json::Json& id : **ids) {
      if (const auto value = non_negative_integer(id)) out.active_template_ids.push_back(*value);
    }
  }
  return out;
}

InstructionSettings filter_active_template_ids(const InstructionSettings& settings,
                                               const std::vector<json::Json>& templates) {
  std::vector<std::uint64_t> known;
  for (const json::Json& item : templates) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    if (id == item.end()) continue;
    if (const auto value = non_negative_integer(*id)) known.push_back(*value);
  }
  InstructionSettings out;
  out.apply_instructions = settings.apply_instructions;
  for (const std::uint64_t id : settings.active_template_ids) {
    if (out.active_template_ids.size() == kMaxActiveTemplates) break;
    const bool is_known = std::find(known.begin(), known.end(), id) != known.end();
    const auto& kept = out.active_template_ids;
    if (is_known && std::find(kept.begin(), kept.end(), id) == kept.end())
      out.active_template_ids.push_back(id);
  }
  return out;
}

Result<InstructionSettings> put_instruction_settings(const BackendClient& client,
                                                     const InstructionSettings& settings) {
  // A map built here, so its keys are sorted: active_template_ids first.
  const json::Json body{{"active_template_ids", settings.active_template_ids},
                        {"apply_instructions", settings.apply_instructions}};
  return decode_reply(perform_logged(client, service_request(client, HttpMethod::put, kSettingsPath, body),
                                     "set_instruction_settings"));
}

Result<void> mark_instruction_settings_migrated(InstructionSettingsStore& store) {
  return store.set_and_save({{kInstructionSettingsMigratedKey, true}});
}

Result<json::OrderedJson> get_instruction_settings(const ServiceCommandState& state,
                                                   InstructionSettingsStore& store) {
  if (state.mock_backend) return to_json(load_local_instruction_settings(store));

  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};

  RequestResult listed = list_instruction_templates(*client);
  if (!listed.ok()) return Err{listed.failure().text()};
  const std::vector<json::Json> templates = listed.value().get<std::vector<json::Json>>();

  auto fetched = decode_reply(perform_logged(
      *client, service_request(*client, HttpMethod::get, kSettingsPath), "get_instruction_settings"));
  if (!fetched.ok()) return Err{fetched.error()};
  InstructionSettings service = std::move(fetched).value();

  // Ids of deleted templates, repeats and more than five are dropped on the service too.
  const InstructionSettings cleaned = filter_active_template_ids(service, templates);
  if (cleaned.active_template_ids != service.active_template_ids) {
    auto put = put_instruction_settings(*client, cleaned);
    if (!put.ok()) return Err{put.error()};
    service = std::move(put).value();
  }

  const auto migrated = store.get(kInstructionSettingsMigratedKey);
  if (migrated.ok() && *migrated && **migrated == json::Json(true)) return to_json(service);

  // Settings kept locally by earlier versions go to the service once, if it holds none yet.
  const InstructionSettings local =
      filter_active_template_ids(load_local_instruction_settings(store), templates);
  if (holds_nothing(service) && !holds_nothing(local)) {
    auto pushed = put_instruction_settings(*client, local);
    if (!pushed.ok()) return Err{pushed.error()};
    service = std::move(pushed).value();
  }
  if (auto marked = mark_instruction_settings_migrated(store); !marked.ok()) return Err{marked.error()};
  return to_json(service);
}

Result<json::OrderedJson> set_instruction_settings(const ServiceCommandState& state,
                                                   InstructionSettingsStore& store,
                                                   const InstructionSettings& settings) {
  if (state.mock_backend) {
    auto stored = store.set_and_save({{kInstructionApplyKey, settings.apply_instructions},
                                      {kInstructionActiveTemplateIdsKey, settings.active_template_ids}});
    if (!stored.ok()) return Err{stored.error()};
    return to_json(load_local_instruction_settings(store));
  }

  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  auto put = put_instruction_settings(*client, settings);
  if (!put.ok()) return Err{put.error()};
  if (auto marked = mark_instruction_settings_migrated(store); !marked.ok()) return Err{marked.error()};
  return to_json(*put);
}

}  // namespace vellorand::backend
