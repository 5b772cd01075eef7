#include "speechmike/speechmike_config.h"

#include <charconv>
#include <limits>

#include "base/env.h"
#include "platform/text_encoding.h"

namespace vellorand::speechmike {

std::map<std::uint16_t, std::string> speechmike_buttons() {
  return {{0x0001, "SCAN_END"}, {0x0002, "F1"},      {0x0004, "F2"},           {0x0008, "F3"},
          {0x0010, "F4"},       {0x0020, "COMMAND"}, {0x0080, "SCAN_SUCCESS"}, {0x0100, "REC"},
          {0x0200, "STOP"},     {0x0400, "PLAY"},    {0x0800, "FORWARD"},      {0x1000, "REWIND"},
          {0x2000, "EOL_PRIO"}, {0x4000, "INS_OVR"}, {0x8000, "INSTR"}};
}

SpeechMikeConfig speechmike_config_from_env() {
  SpeechMikeConfig config;
  config.buttons = speechmike_buttons();
  if (auto vid = parse_id_override("VELLORAND_SPEECHMIKE_VID")) config.vendor_id = *vid;
  if (auto pid = parse_id_override("VELLORAND_SPEECHMIKE_PID")) config.product_id = *pid;
  return config;
}

std::optional<std::uint16_t> parse_id_text(std::string_view text) {
  text = env::trim_unicode(text);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars would take a sign for a signed type only; an unsigned one still refuses "-1" and "+1".
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::uint16_t> parse_id_override(const char* variable) {
  const auto value = env::env_var(variable);
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
  return parse_id_text(*value);
}

HidOverrides hid_overrides_from_env() {
  return HidOverrides{parse_id_override("VELLORAND_SPEECHMIKE_USAGE_PAGE"),
                      parse_id_override("VELLORAND_SPEECHMIKE_INTERFACE")};
}

std::chrono::milliseconds connect_cooldown_from_env() {
  const auto value = env::env_var("VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS");
  if (!value) return kDefaultConnectCooldown;
  const std::string_view text = env::trim_unicode(*value);
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms, 10);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
      ms > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max()))
    return kDefaultConnectCooldown;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace vellorand::speechmike
