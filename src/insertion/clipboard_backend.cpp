#include "insertion/clipboard_backend.h"

#include <chrono>

#include "platform/text_encoding.h"

namespace vellorand::insertion {
namespace {

constexpr int kOpenCalls = 6;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(5);

Err clipboard_failure(std::optional<std::string_view> detail) {
  ClipboardError error;
  if (detail) error.detail = std::string(*detail);
  return Err{error.display()};
}

// Pairs a successful open with its close, whatever happens in between.
class OpenClipboard {
 public:
  explicit OpenClipboard(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
  ~OpenClipboard() { (void)clipboard_.close(); }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;

 private:
  platform::Clipboard& clipboard_;
};

}  // namespace

std::string ClipboardError::display() const {
  return detail ? "clipboard error: " + *detail : std::string("clipboard unavailable");
}

SystemClipboardBackend::SystemClipboardBackend(std::shared_ptr<platform::Clipboard> clipboard, Clock& clock)
    : clipboard_(std::move(clipboard)), clock_(clock) {}

std::optional<ClipboardError> SystemClipboardBackend::open_with_retries() {
  for (int call = 1;; ++call) {
    if (clipboard_->open()) return std::nullopt;
    if (call == kOpenCalls) return ClipboardError{std::string(kClipboardHeldDetail)};
    clock_.sleep_for(kOpenRetryWait);
  }
}

Result<void> SystemClipboardBackend::set_clipboard_text(std::string_view text) {
  auto handle = handle_.lock();
  if (!handle.ok()) return clipboard_failure(std::nullopt);
  handle.value()->created = true;
  if (auto failed = open_with_retries()) return Err{failed->display()};
  OpenClipboard open(*clipboard_);
  return write_open(text);
}

Result<void> SystemClipboardBackend::write_open(std::string_view text) {
  const auto units = platform::utf8_to_utf16(text);
  if (!units) return clipboard_failure(kClipboardPlacingDetail);
  // The block holds the UTF-16 units and a terminating zero unit.
  std::string block = platform::utf16_to_le_bytes(*units) + std::string(2, '\0');
  (void)clipboard_->empty();  // a failure here shows up as a failed SetClipboardData, if at all
  if (!clipboard_->set_data(platform::kCfUnicodeText, std::move(block))) {
    return clipboard_failure(kClipboardPlacingDetail);
  }
  return {};
}

std::uint32_t SystemClipboardBackend::change_number() {
  return clipboard_->sequence_number();
}

Result<std::string> SystemClipboardBackend::get_clipboard_text() {
  auto handle = handle_.lock();
  if (!handle.ok()) return clipboard_failure(std::nullopt);
  handle.value()->created = true;
  if (auto failed = open_with_retries()) return Err{failed->display()};
  OpenClipboard open(*clipboard_);
  return read_open();
}

Result<std::string> SystemClipboardBackend::read_open() {
  if (!clipboard_->is_format_available(platform::kCfUnicodeText))
    return clipboard_failure(kClipboardNoTextDetail);
  const auto block = clipboard_->get_data(platform::kCfUnicodeText);
  if (!block) return clipboard_failure(kClipboardNoTextDetail);
  // The whole block (half its size in units) is converted, terminator included; the text ends at the
  // first zero byte, which also cuts a text with an embedded NUL there.
  const std::u16string units = platform::utf16_from_le_bytes(*block);
  if (units.empty()) return clipboard_failure(kClipboardNoTextDetail);
  std::string text = platform::utf16_to_utf8_lossy(units);
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  if (!platform::is_valid_utf8(text)) return clipboard_failure(kClipboardConversionDetail);
  return text;
}

Replacement SystemClipboardBackend::replace_text_if(std::string_view expected, std::string_view replacement) {
  using Outcome = Replacement::Outcome;
  auto handle = handle_.lock();
  if (!handle.ok()) return {Outcome::ReadFailed, ClipboardError{}.display()};
  handle.value()->created = true;
  if (auto failed = open_with_retries()) return {Outcome::ReadFailed, failed->display()};
  OpenClipboard open(*clipboard_);
  auto current = read_open();
  if (!current.ok()) return {Outcome::ReadFailed, current.error()};
  if (current.value() != expected) return {Outcome::Changed, {}};
  if (auto written = write_open(replacement); !written.ok()) return {Outcome::WriteFailed, written.error()};
  return {Outcome::Replaced, {}};
}

Result<void> MemoryClipboardBackend::set_clipboard_text(std::string_view text) {
  auto guard = text_.lock();
  if (!guard.ok()) return clipboard_failure(std::nullopt);
  guard.value().get() = std::string(text);
  ++changes_;
  return {};
}

std::uint32_t MemoryClipboardBackend::change_number() {
  return changes_.load();
}

Result<std::string> MemoryClipboardBackend::get_clipboard_text() {
  auto guard = text_.lock();
  if (!guard.ok()) return clipboard_failure(std::nullopt);
  return guard.value().get();
}

Replacement MemoryClipboardBackend::replace_text_if(std::string_view expected, std::string_view replacement) {
  using Outcome = Replacement::Outcome;
  auto guard = text_.lock();
  if (!guard.ok()) return {Outcome::ReadFailed, ClipboardError{}.display()};
  if (guard.value().get() != expected) return {Outcome::Changed, {}};
  guard.value().get() = std::string(replacement);
  ++changes_;
  return {Outcome::Replaced, {}};
}

std::shared_ptr<ClipboardBackend> choose_clipboard_backend(std::shared_ptr<platform::Clipboard> clipboard,
                                                           Clock& clock) {
  // Probed by opening and closing, never by writing: the user's clipboard content survives the start.
  bool usable = false;
  for (int attempt = 0; attempt < 6 && !usable; ++attempt) {
    if (attempt > 0) clock.sleep_for(std::chrono::milliseconds(5));
    if (clipboard->open().ok()) {
      usable = clipboard->close().ok();
    }
  }
  if (usable) return std::make_shared<SystemClipboardBackend>(std::move(clipboard), clock);
  return std::make_shared<MemoryClipboardBackend>();
}

}  // namespace vellorand::insertion
