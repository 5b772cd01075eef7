/*
 * Looks up a call's arguments by key and turns a body's outcome into the call's answer; an unknown
 * key makes `find` throw, while `has` just answers false.
 */
#include "command_registry/command_registry.h"

namespace vellorand::command_registry {

bool CommandArgs::has(std::string_view key) const {
  auto it = values_.find(key);
  // An optional argument that was not given is stored as `std::monostate`: `find` returns it, but
  // here it counts as absent.
  return it != values_.end() && !std::holds_alternative<std::monostate>(it->second);
}

const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error(mismatch(key));
  return it->second;
}

std::string CommandArgs::mismatch(std::string_view key) const {
  return "command " + command_ + " has no argument " + std::string(key) + " of the requested type";
}

CommandResult reply(Result<json::Json> result) {
  if (!result.ok()) return Err{result.error()};
  return json::OrderedJson(result.value());
}

CommandResult reply(Result<json::OrderedJson> result) {
  return result;
}

CommandResult reply(Result<void> result) {
  if (!result.ok()) return Err{result.error()};
  return json::OrderedJson(nullptr);
}

}  // namespace vellorand::command_registry
