// The user's instruction settings, held by the service under "/me/instruction-settings": whether
// instructions apply and which templates are active. Reading them cleans the active ids against the
// template list, and pushes the settings an older version kept in the settings store once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

struct InstructionSettings {
  bool apply_instructions = false;
  std::vector<std::uint64_t> active_template_ids;  // the user's order
  bool operator==(const InstructionSettings&) const = default;
};

// {"apply_instructions", "active_template_ids"} in this order.
json::OrderedJson to_json(const InstructionSettings& settings);
// Strict: both members required, `apply_instructions` a boolean, every id an integer in 0..2^64-1
// (not 4.0, not 1e3, not negative); other members ignored. Throws json::JsonError naming the record.
InstructionSettings instruction_settings_from_json(const json::Json& value);

// Settings-store keys. No default is ever written for any of them.
inline constexpr const char* kInstructionApplyKey = "instruction_apply";
inline constexpr const char* kInstructionActiveTemplateIdsKey = "instruction_active_template_ids";
inline constexpr const char* kInstructionSettingsMigratedKey = "instruction_settings_backend_migrated";

// The settings store as these commands use it. Each call opens the store; one that cannot be opened
// fails with the store's error text. Implementations are safe to call from any task.
class InstructionSettingsStore {
 public:
  virtual ~InstructionSettingsStore() = default;
  // The value under `key`, none when the key is missing.
  virtual Result<std::optional<json::Json>> get(const std::string& key) = 0;
  // Sets every value and saves the store; the store's error text when it cannot be opened or saved.
  virtual Result<void> set_and_save(const std::vector<std::pair<std::string, json::Json>>& values) = 0;
};

// The two local keys: "instruction_apply" when it is a boolean (else false) and the non-negative
// integers of "instruction_active_template_ids" in order, repeats kept (else none). A store that
// cannot be opened reads as false with no ids.
InstructionSettings load_local_instruction_settings(InstructionSettingsStore& store);

// The active ids that name a template of `templates` (an object whose `id` is a non-negative
// integer), each once, in order, at most five.
InstructionSettings filter_active_template_ids(const InstructionSettings& settings,
                                               const std::vector<json::Json>& templates);

// PUT /me/instruction-settings with {"active_template_ids", "apply_instructions"}; the reply decoded
// as InstructionSettings. Errors: the `BackendError` JSON text, or the reader's message (plain).
Result<InstructionSettings> put_instruction_settings(const BackendClient& client,
                                                     const InstructionSettings& settings);

// Sets "instruction_settings_backend_migrated" to true and saves.
Result<void> mark_instruction_settings_migrated(InstructionSettingsStore& store);

// `get_instruction_settings`. Mock back-end: the local keys, uncleaned. Otherwise: the template list,
// the service's settings, a PUT of the cleaned settings when cleaning changed the ids, and, until the
// migration flag is set, a push of the cleaned local settings when the service holds none; then the
// flag. Up to four requests; nothing retried.
Result<json::OrderedJson> get_instruction_settings(const ServiceCommandState& state,
                                                   InstructionSettingsStore& store);

// `set_instruction_settings`. Mock back-end: the settings stored in the local keys as given, and
// what reads back. Otherwise: PUT as given (no cleaning), then the migration flag; the PUT's reply.
Result<json::OrderedJson> set_instruction_settings(const ServiceCommandState& state,
                                                   InstructionSettingsStore& store,
                                                   const InstructionSettings& settings);

}  // namespace vellorand::backend
