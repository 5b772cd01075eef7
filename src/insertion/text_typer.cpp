#include "insertion/text_typer.h"

#include "platform/keyboard_simulator.h"

namespace vellorand::insertion {

std::optional<TypingError> UnicodeTextTyper::type_text(std::string_view text) {
  auto keys = platform::KeyboardSimulator::create(*keyboard_);
  if (!keys) return TypingError{keys.error().message};
  if (auto typed = keys.value()->type_text(text); !typed) return TypingError{typed.error().message};
  return std::nullopt;
}

std::optional<TypingError> MockTextTyper::type_text(std::string_view text) {
  auto slot = last_.lock();
  if (!slot.ok()) return TypingError{slot.error()};
  *slot.value() = std::string(text);
  return std::nullopt;
}

std::optional<std::string> MockTextTyper::last_text() {
  auto slot = last_.lock();
  if (!slot.ok()) return std::nullopt;
  return *slot.value();
}

}  // namespace vellorand::insertion
