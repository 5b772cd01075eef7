/*
 * Passes text to the portable UTF-8 and UTF-16 conversions and bridges their char16_t units to
 * wchar_t.
 */
#include "platform/win32/wide.h"

#include "platform/text_encoding.h"

namespace vellorand::platform::win32 {

// The pointer cast in narrow relies on this: with wider units it would misread the buffer.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is one UTF-16 unit");

std::optional<std::wstring> wide(std::string_view text) {
  auto units = utf8_to_utf16(text);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace vellorand::platform::win32
