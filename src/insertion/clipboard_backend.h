// The program's one way to the clipboard's text: text insertion saves, writes and restores through it,
// the text action reads the copied selection through it and the clipboard commands write through it.
// Two back-ends: the system clipboard, and a text in memory that stands in when the system clipboard
// could not be written at start-up.
//
// Callers share one back-end and may call it from any thread (job executor, restore threads, tasks, the
// main thread); the back-end's own lock serialises its operations. Back-ends log nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/result.h"
#include "platform/clipboard.h"

namespace vellorand::insertion {

// A clipboard failure: an optional detail. Its display text is the caller's error text.
struct ClipboardError {
  std::optional<std::string> detail;
  // "clipboard unavailable" without a detail, "clipboard error: <detail>" with one.
  std::string display() const;
};

// Details of the system back-end's failures.
inline constexpr std::string_view kClipboardHeldDetail =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardNoTextDetail =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kClipboardConversionDetail =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to "
    "the appropriate format.";
inline constexpr std::string_view kClipboardPlacingDetail =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";

// What replace_text_if did.
struct Replacement {
  enum class Outcome { Replaced, Changed, ReadFailed, WriteFailed };
  Outcome outcome = Outcome::Changed;
  std::string error;  // ClipboardError::display() of a failure
};

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // Writes `replacement` only if the clipboard holds `expected`, in one opening: nothing written between
  // the look and the write (the next insertion's text) is overwritten.
  virtual Replacement replace_text_if(std::string_view expected, std::string_view replacement) = 0;
  // Replaces the clipboard's content with the text. Fails with ClipboardError::display().
  virtual Result<void> set_clipboard_text(std::string_view text) = 0;
  // The clipboard's text. Fails with ClipboardError::display().
  virtual Result<std::string> get_clipboard_text() = 0;
  // A number that changes with every change of the clipboard's content, whoever made it
  // (GetClipboardSequenceNumber): a copy asked of another program has happened once it moved.
  virtual std::uint32_t change_number() = 0;
};

// Over the system clipboard: opens it with up to 6 calls 5 ms apart (another program may hold it for a
// moment), writes CF_UNICODETEXT, reads it back up to its first NUL.
class SystemClipboardBackend final : public ClipboardBackend {
 public:
  SystemClipboardBackend(std::shared_ptr<platform::Clipboard> clipboard, Clock& clock = system_clock());

  Result<void> set_clipboard_text(std::string_view text) override;
  Result<std::string> get_clipboard_text() override;
  std::uint32_t change_number() override;
  Replacement replace_text_if(std::string_view expected, std::string_view replacement) override;

 private:
  // The text in and out of a clipboard this back-end holds open.
  Result<void> write_open(std::string_view text);
  Result<std::string> read_open();
  struct Handle {
    bool created = false;  // the first operation makes it, later ones reuse it
  };
  // Opens the clipboard; the detail of the occupied clipboard when all calls fail.
  std::optional<ClipboardError> open_with_retries();

  std::shared_ptr<platform::Clipboard> clipboard_;
  Clock& clock_;
  Guarded<Handle> handle_{"clipboard"};  // serialises this back-end's operations
};

// A text in memory, empty at creation. Only the program's own writes change it: another program's copy
// never reaches it.
class MemoryClipboardBackend final : public ClipboardBackend {
 public:
  Result<void> set_clipboard_text(std::string_view text) override;
  Result<std::string> get_clipboard_text() override;
  std::uint32_t change_number() override;
  Replacement replace_text_if(std::string_view expected, std::string_view replacement) override;

 private:
  Guarded<std::string> text_{"clipboard"};
  std::atomic<std::uint32_t> changes_{0};
};

// The set-up choice: the system back-end when the clipboard can be opened and closed (a few tries, as
// another program may hold it for a moment), else the in-memory one. The clipboard's content is not
// touched. Not revisited while the program runs.
std::shared_ptr<ClipboardBackend> choose_clipboard_backend(std::shared_ptr<platform::Clipboard> clipboard,
                                                           Clock& clock = system_clock());

}  // namespace vellorand::insertion
