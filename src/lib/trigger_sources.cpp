#include "lib/trigger_sources.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "base/env.h"
#include "base/log.h"
#include "base/panic.h"
#include "win_hotkeys/hotkey_combo.h"
#include "win_hotkeys/hotkey_listener.h"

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

DesktopTriggerSources::DesktopTriggerSources(std::shared_ptr<win_hotkeys::HotkeyState> hotkeys,
                                             std::shared_ptr<platform::KeyboardHook> hook, Clock& clock)
    : hotkeys_(std::move(hotkeys)), hook_(std::move(hook)), clock_(clock) {}

void DesktopTriggerSources::prepare_speechmike(const SpeechMikeConfig&, bool) {}

std::shared_ptr<state::SpeechMikeLed> DesktopTriggerSources::speechmike_led() {
  return nullptr;
}

Result<void> DesktopTriggerSources::start_hotkey_listener(std::shared_ptr<insertion::WindowEvents> events) {
  win_hotkeys::HotkeyEmitter app = [events](std::string_view event, const json::Json& payload) {
    return events->emit_to_all_windows(event, payload);
  };
  bool start = false;
  {
    auto table = hotkeys_->table.lock();
    if (!table.ok()) return Err{table.error()};
    table.value()->app = std::move(app);
    start = !std::exchange(table.value()->listener_started, true);
  }
  if (!start) return {};
  try {
    // Runs for the life of the hooks; never joined.
    std::thread([hotkeys = hotkeys_, hook = hook_, &clock = clock_] {
      panic::run_guarded("hotkey listener",
                         [&] { win_hotkeys::run_hotkey_listener(*hotkeys, *hook, clock); });
    }).detach();
  } catch (const std::system_error& error) {
    if (auto table = hotkeys_->table.lock(); table.ok()) table.value()->listener_started = false;
    return Err{std::string("Failed to start the hotkey listener: ") + error.what()};
  }
  return {};
}

void DesktopTriggerSources::set_speechmike_actions(std::map<std::string, std::string>) {}

void DesktopTriggerSources::set_speechmike_callback(ActionCallback) {}

std::optional<std::thread> DesktopTriggerSources::start_speechmike_listener(
    std::shared_ptr<std::atomic<bool>>, std::chrono::milliseconds) {
  return std::nullopt;
}

Result<void> DesktopTriggerSources::register_hotkey(const std::string& combination,
                                                    const std::string& action) {
  return win_hotkeys::parse_hotkey_combo(*hotkeys_, combination, action);
}

void DesktopTriggerSources::set_hotkey_callback(ActionCallback callback) {
  auto table = hotkeys_->table.lock();
  if (table.ok()) table.value()->callback = std::move(callback);
}

void DesktopTriggerSources::set_double_tap_actions(std::map<std::string, std::string> actions) {
  (void)win_hotkeys::set_double_tap_actions(*hotkeys_, std::move(actions));
}

}  // namespace vellorand::startup
