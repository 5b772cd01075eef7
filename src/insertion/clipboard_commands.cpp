#include "insertion/clipboard_commands.h"

#include <cstdio>

#include "base/env.h"
#include "platform/text_encoding.h"

namespace vellorand::insertion {
namespace {

constexpr int kRichOpenAttempts = 10;
constexpr auto kRichOpenWait = std::chrono::milliseconds(15);
constexpr std::string_view kDocumentStart = "<html><body><!--StartFragment-->";
constexpr std::string_view kDocumentEnd = "<!--EndFragment--></body></html>";
constexpr std::string_view kStartMarker = "<!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment-->";
constexpr size_t kHeaderLength = 105;

bool busy(const InsertionState& state) {
  return state.injection_busy->load();
}

std::string ten_digits(size_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%010zu", value);
  return buffer;
}

// Closes the clipboard once it was opened, whatever happens; a close failure is of no use to anyone.
class OpenedClipboard {
 public:
  explicit OpenedClipboard(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
  ~OpenedClipboard() { (void)clipboard_.close(); }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;

 private:
  platform::Clipboard& clipboard_;
};

}  // namespace

Result<json::Json> clipboard_copy(InsertionState& state, const std::string& text) {
  if (busy(state)) return Err{"injection busy"};
  if (auto written = state.clipboard_backend->set_clipboard_text(text); !written.ok())
    return Err{written.error()};
  return json::Json(nullptr);
}

Result<json::Json> clipboard_paste(InsertionState& state) {
  if (busy(state)) return Err{"injection busy"};
  auto text = state.clipboard_backend->get_clipboard_text();
  if (!text.ok()) return Err{text.error()};
  return json::Json(std::move(text).value());
}

std::string extract_body_fragment(std::string_view trimmed_html) {
  // Lower-casing ASCII letters only keeps every byte position of the original.
  const std::string lower = env::ascii_lower(trimmed_html);
  const auto whole = std::string(trimmed_html);
  const size_t body = lower.find("<body");
  if (body == std::string::npos) return whole;
  const size_t open_end = lower.find('>', body);
  if (open_end == std::string::npos) return whole;
  const size_t close = lower.rfind("</body>");
  if (close == std::string::npos || close < open_end + 1) return whole;
  const std::string_view fragment =
      env::trim_unicode(trimmed_html.substr(open_end + 1, close - (open_end + 1)));
  if (fragment.empty()) return whole;
  return std::string(fragment);
}

std::string build_cf_html_payload(std::string_view fragment) {
  const std::string document =
      std::string(kDocumentStart) + std::string(fragment) + std::string(kDocumentEnd);
  const size_t start_fragment = kHeaderLength + document.find(kStartMarker) + kStartMarker.size();
  const size_t end_fragment = kHeaderLength + document.find(kEndMarker);
  std::string header = "Version:0.9\r\nStartHTML:" + ten_digits(kHeaderLength) +
                       "\r\nEndHTML:" + ten_digits(kHeaderLength + document.size()) +
                       "\r\nStartFragment:" + ten_digits(start_fragment) +
                       "\r\nEndFragment:" + ten_digits(end_fragment) + "\r\n";
  return header + document;
}

Result<json::Json> clipboard_copy_rich(InsertionState& state, platform::Clipboard& clipboard,
                                       const std::string& plain_text, const std::string& html, Clock& clock) {
  if (busy(state)) return Err{"injection busy"};
  const std::string_view plain = env::trim_unicode(plain_text);
  if (plain.empty()) return Err{"clipboard content is empty"};
  const std::string_view trimmed_html = env::trim_unicode(html);
  if (trimmed_html.empty()) return clipboard_copy(state, std::string(plain));

  const std::string payload = build_cf_html_payload(extract_body_fragment(trimmed_html));
  // Both blocks are ready before the clipboard is opened, so it stays open as briefly as possible.
  const auto units = platform::utf8_to_utf16(plain);
  if (!units) return Err{platform::os_error_text(platform::kErrorNoUnicodeTranslation)};
  std::string text_block = platform::utf16_to_le_bytes(*units) + std::string(2, '\0');
  std::string html_block = payload + std::string(1, '\0');

  auto format = clipboard.register_format("HTML Format");
  if (!format) return Err{"Failed to register HTML clipboard format"};

  platform::OsError last_failure;
  bool opened = false;
  for (int attempt = 0; attempt < kRichOpenAttempts && !opened; ++attempt) {
    auto open = clipboard.open();
    if (open) {
      opened = true;
    } else {
      last_failure = open.error();
      clock.sleep_for(kRichOpenWait);
    }
  }
  if (!opened) return Err{"Failed to open clipboard: " + last_failure.message};
  OpenedClipboard guard(clipboard);

  if (auto emptied = clipboard.empty(); !emptied) return Err{emptied.error().message};
  if (auto set = clipboard.set_data(platform::kCfUnicodeText, std::move(text_block)); !set) {
    return Err{"Failed to set Unicode clipboard data: " + set.error().message};
  }
  if (auto set = clipboard.set_data(format.value(), std::move(html_block)); !set) {
    return Err{"Failed to set HTML clipboard data: " + set.error().message};
  }
  return json::Json(nullptr);
}

}  // namespace vellorand::insertion
