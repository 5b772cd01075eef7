#include "platform/keyboard_simulator.h"

#include <algorithm>

#include "platform/text_encoding.h"

namespace vellorand::platform {

OsResult<std::unique_ptr<KeyboardSimulator>> KeyboardSimulator::create(KeyboardInput& input) {
  if (auto opened = input.open(); !opened) return opened.error();
  return std::unique_ptr<KeyboardSimulator>(new KeyboardSimulator(input));
}

KeyboardSimulator::~KeyboardSimulator() {
  // Release in reverse order, as a person lets go of a shortcut; a refused release cannot be helped here.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    const KeyInput up = scan_event(*it, true);
    (void)input_.send_input(std::span(&up, 1));
  }
}

KeyInput KeyboardSimulator::scan_event(uint16_t scan_code, bool key_up) {
  KeyInput event;
  event.kind = KeyInput::Kind::ScanCode;
  event.extended = scan_code > 0x7F;
  event.code = event.extended ? static_cast<uint16_t>(scan_code & 0x7F) : scan_code;
  event.key_up = key_up;
  return event;
}

OsStatus KeyboardSimulator::send(std::span<const KeyInput> events) {
  const SendInputResult sent = input_.send_input(events);
  if (sent.inserted == events.size()) return {};
  // SendInput does not say why events were refused; the usual cause is a target of higher integrity.
  return OsError{sent.error_code, std::string(kInputBlockedText)};
}

OsStatus KeyboardSimulator::press(uint16_t scan_code) {
  const KeyInput down = scan_event(scan_code, false);
  // Counted as held before sending: a press that reached the system only in part must still be released.
  if (std::find(held_.begin(), held_.end(), scan_code) == held_.end()) held_.push_back(scan_code);
  return send(std::span(&down, 1));
}

OsStatus KeyboardSimulator::release(uint16_t scan_code) {
  const KeyInput up = scan_event(scan_code, true);
  OsStatus status = send(std::span(&up, 1));
  if (status) std::erase(held_, scan_code);
  return status;
}

OsStatus KeyboardSimulator::click(uint16_t scan_code) {
  if (auto pressed = press(scan_code); !pressed) return pressed;
  return release(scan_code);
}

OsStatus KeyboardSimulator::type_text(std::string_view text) {
  const auto units = utf8_to_utf16(text);
  if (!units) return OsError{0, "text is not valid UTF-8"};
  for (char16_t unit : *units) {
    const KeyInput stroke[2] = {{KeyInput::Kind::Unicode, static_cast<uint16_t>(unit), false, false},
                                {KeyInput::Kind::Unicode, static_cast<uint16_t>(unit), true, false}};
    if (auto sent = send(stroke); !sent) return sent;
  }
  return {};
}

}  // namespace vellorand::platform
