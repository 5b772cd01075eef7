// Typing a text as key strokes instead of pasting it. Insertion always pastes; the typer serves the
// mock-hardware mode, where the mock keeps the text instead of touching the desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "platform/keyboard_input.h"

namespace vellorand::insertion {

// A typing failure; a failure without detail means the typer cannot type at all.
struct TypingError {
  std::optional<std::string> detail;
};

class TextTyper {
 public:
  virtual ~TextTyper() = default;
  // Any thread. None on success.
  virtual std::optional<TypingError> type_text(std::string_view text) = 0;
};

// Each character as a Unicode key press and release through SendInput.
class UnicodeTextTyper final : public TextTyper {
 public:
  explicit UnicodeTextTyper(std::shared_ptr<platform::KeyboardInput> keyboard)
      : keyboard_(std::move(keyboard)) {}
  std::optional<TypingError> type_text(std::string_view text) override;

 private:
  std::shared_ptr<platform::KeyboardInput> keyboard_;
};

// Keeps the last text (mock hardware); nothing reads it back but tests.
class MockTextTyper final : public TextTyper {
 public:
  std::optional<TypingError> type_text(std::string_view text) override;
  std::optional<std::string> last_text();

 private:
  Guarded<std::optional<std::string>> last_{"lock"};
};

}  // namespace vellorand::insertion
