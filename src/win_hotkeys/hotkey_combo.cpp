/*
 * Turns a text such as "ctrl+alt+V" into a key with modifier flags and stores it in the shared
 * table. The text is split at each "+"; modifiers set flags at once, while the last other part is
 * resolved to a key after the loop.
 */
#include "win_hotkeys/hotkey_combo.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/env.h"
#include "base/log.h"

namespace vellorand::win_hotkeys {

namespace {

using platform::Key;

// Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9, where A9 is a continuation
// byte, so it counts as 1.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Relies on consecutive Key values within A to Z, Num0 to Num9 and F1 to F12.
Key offset_key(Key first, int offset) {
  return static_cast<Key>(static_cast<int>(first) + offset);
}

Result<Key> key_of(std::string_view written) {
  const std::string upper = ascii_upper(written);
  if (code_points(upper) == 1) {
    const char c = upper[0];
    if (c >= 'A' && c <= 'Z') return offset_key(Key::A, c - 'A');
    if (c >= '0' && c <= '9') return offset_key(Key::Num0, c - '0');
    return Err{"unsupported key"};
  }
  if (upper.starts_with('F')) {
    // "F" and a number that fits in a byte names a function key, supported or not.
    const std::string_view digits = std::string_view(upper).substr(1);
    // "F5" gives 5 and so F1 plus 4. "F13" fits a byte but is no supported function key, while
    // "F300" overflows and "F1x" leaves a rest, so both reach the general error.
    std::uint8_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) {
      if (number >= 1 && number <= 12) return offset_key(Key::F1, number - 1);
      return Err{"unsupported function key"};
    }
  }
  return Err{"unsupported key: " + std::string(written)};
}

}  // namespace

Result<HotkeyBinding> parse_combination(std::string_view combination, std::string action) {
  HotkeyBinding binding;
  binding.action = std::move(action);
  std::optional<std::string_view> key_part;
  bool any_part = false;
  std::size_t start = 0;
  // "<=" with a start one past each "+" ends the loop after the last part; empty parts, as in
  // "ctrl++v", are skipped.
  while (start <= combination.size()) {
    const std::size_t plus = std::min(combination.find('+', start), combination.size());
    const std::string_view part = env::trim_unicode(combination.substr(start, plus - start));
    start = plus + 1;
    if (part.empty()) continue;
    any_part = true;
    const std::string name = env::ascii_lower(part);
    if (name == "ctrl" || name == "control") {
      binding.ctrl = true;
    } else if (name == "alt") {
      binding.alt = true;
    } else if (name == "shift") {
      binding.shift = true;
    } else if (name == "win" || name == "meta" || name == "cmd") {
      binding.meta = true;
    } else {
      // Not checked yet, so in "foo+V" the later V wins and "foo" raises no error.
      key_part = part;
    }
  }
  if (!any_part) return Err{"empty combo"};
  if (!key_part) return Err{"missing key"};
  auto key = key_of(*key_part);
  if (!key.ok()) return Err{key.error()};
  binding.key = key.value();
  return binding;
}

Result<void> parse_hotkey_combo(HotkeyState& state, const std::string& combination,
                                const std::string& action) {
  auto binding = parse_combination(combination, action);
  if (!binding.ok()) return Err{binding.error()};
  {
    // The block releases the table before the log call.
    auto table = state.table.lock();
    if (!table.ok()) return Err{std::string(kLockError)};
    table.value()->bindings.insert_or_assign(combination, std::move(binding.value()));
  }
  log::get(kLogTarget)->info("Hotkey registered: {} -> {}", combination, action);
  return {};
}

}  // namespace vellorand::win_hotkeys
