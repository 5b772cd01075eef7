/*
 * Turns a stored profile map into trigger actions: an entry "a" with id 3 becomes "a" ->
 * "profile:3".
 */
#include "lib/trigger_sources.h"

namespace vellorand::startup {

std::map<std::string, std::string> double_tap_actions_from_profile_map(const settings::ProfileMap& map) {
  std::map<std::string, std::string> actions;
  for (const auto& [name, id] : map) actions.emplace(name, "profile:" + std::to_string(id));
  return actions;
}

}  // namespace vellorand::startup
