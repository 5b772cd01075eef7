// Case mapping through LCMapStringEx in the invariant locale: the same result whatever the user's language
// (a Turkish user's "I" still lower-cases to "i"). Windows maps one UTF-16 unit for one, so unlike ICU it
// neither expands ("ß" stays "ß" in upper case) nor looks at context (final sigma). LCMAP_LINGUISTIC_CASING
// takes Unicode's simple case mapping, as ICU's root locale does, instead of the file-system table, which
// leaves "ẞ", "İ", "ı" and "ς" as they are.
#include <windows.h>

#include <climits>

#include "platform/text_case.h"
#include "platform/win32/wide.h"

namespace vellorand::platform::detail {

std::string map_well_formed_case(std::string_view text, LetterCase to) {
  if (text.empty()) return {};
  const auto units = win32::wide(text);
  if (!units || units->size() > static_cast<size_t>(INT_MAX)) return std::string(text);
  const DWORD flags = (to == LetterCase::lower ? LCMAP_LOWERCASE : LCMAP_UPPERCASE) | LCMAP_LINGUISTIC_CASING;
  const int length = static_cast<int>(units->size());
  const int needed =
      LCMapStringEx(LOCALE_NAME_INVARIANT, flags, units->data(), length, nullptr, 0, nullptr, nullptr, 0);
  if (needed <= 0) return std::string(text);
  std::wstring mapped(static_cast<size_t>(needed), L'\0');
  const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, units->data(), length, mapped.data(),
                                    needed, nullptr, nullptr, 0);
  if (written <= 0) return std::string(text);
  mapped.resize(static_cast<size_t>(written));
  return win32::narrow(mapped);
}

}  // namespace vellorand::platform::detail
