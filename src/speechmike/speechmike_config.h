// The SpeechMike's button table and ids, and the environment variables that adjust how it is found.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellorand::speechmike {

inline constexpr std::uint16_t kDefaultVendorId = 0x0911;
inline constexpr std::uint16_t kDefaultProductId = 0x0C1C;
inline constexpr auto kDefaultConnectCooldown = std::chrono::milliseconds(750);

// Button name by HID mask (0x0040 has none), and the device's ids. Built once at set-up.
struct SpeechMikeConfig {
  std::map<std::uint16_t, std::string> buttons;
  std::uint16_t vendor_id = kDefaultVendorId;
  std::uint16_t product_id = kDefaultProductId;
};

// The fifteen buttons with the default ids.
std::map<std::uint16_t, std::string> speechmike_buttons();

// The button table with `VELLORAND_SPEECHMIKE_VID` / `_PID` applied when they parse.
SpeechMikeConfig speechmike_config_from_env();

// A 16-bit id from text: trimmed; hexadecimal after a leading "0x" or "0X", decimal otherwise; none
// when empty, not such a number or wider than 16 bits.
std::optional<std::uint16_t> parse_id_text(std::string_view text);
// The same for an environment variable; none when it is unset or not valid Unicode.
std::optional<std::uint16_t> parse_id_override(const char* variable);

// `VELLORAND_SPEECHMIKE_USAGE_PAGE` and `VELLORAND_SPEECHMIKE_INTERFACE`, read at each open attempt.
struct HidOverrides {
  std::optional<std::uint16_t> usage_page;
  std::optional<std::uint16_t> interface_number;
  bool any() const { return usage_page.has_value() || interface_number.has_value(); }
};
HidOverrides hid_overrides_from_env();

// `VELLORAND_SPEECHMIKE_CONNECT_COOLDOWN_MS`, read at each use: a trimmed unsigned number of
// milliseconds; 750 ms when missing or invalid.
std::chrono::milliseconds connect_cooldown_from_env();

}  // namespace vellorand::speechmike
