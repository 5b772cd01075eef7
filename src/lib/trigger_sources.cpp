#include "lib/trigger_sources.h"

#include <charconv>

#include "base/env.h"

namespace vellorand::startup {

SpeechMikeConfig speechmike_config_from_env() {
  SpeechMikeConfig config;
  config.buttons = {{0x0001, "SCAN_END"}, {0x0002, "F1"},      {0x0004, "F2"},           {0x0008, "F3"},
                    {0x0010, "F4"},       {0x0020, "COMMAND"}, {0x0080, "SCAN_SUCCESS"}, {0x0100, "REC"},
                    {0x0200, "STOP"},     {0x0400, "PLAY"},    {0x0800, "FORWARD"},      {0x1000, "REWIND"},
                    {0x2000, "EOL_PRIO"}, {0x4000, "INS_OVR"}, {0x8000, "INSTR"}};
  if (auto vid = parse_hex_override("VELLORAND_SPEECHMIKE_VID")) config.vendor_id = *vid;
  if (auto pid = parse_hex_override("VELLORAND_SPEECHMIKE_PID")) config.product_id = *pid;
  return config;
}

std::optional<std::uint16_t> parse_hex_override(const char* variable) {
  const auto value = env::env_var(variable);
  if (!value) return std::nullopt;
  std::string_view text = env::trim_unicode(*value);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::map<std::string, std::string> double_tap_actions_from_profile_map(const settings::ProfileMap& map) {
  std::map<std::string, std::string> actions;
  for (const auto& [name, id] : map) actions.emplace(name, "profile:" + std::to_string(id));
  return actions;
}

}  // namespace vellorand::startup
