// UTF-8 <-> UTF-16 conversion, the work MultiByteToWideChar / WideCharToMultiByte (CP_UTF8) do on Windows.
// Portable: the simulated desktop and the code that fills clipboard memory both need it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorand::platform {

// UTF-8 to UTF-16 code units; none when the input is not valid UTF-8 (MB_ERR_INVALID_CHARS).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD, as WideCharToMultiByte does without
// WC_ERR_INVALID_CHARS.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-16 to UTF-8; none when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

bool is_valid_utf8(std::string_view text);

// Locale-independent case mapping of every character ("WINWORD.EXE", "ÉDITEUR.EXE"), the same whatever the
// user's language: ICU's root locale on Linux (full mapping: "ß" upper-cases to "SS", a final capital sigma
// lower-cases to "ς"), LCMapStringEx with LOCALE_NAME_INVARIANT on Windows (one character for one: "ß" stays,
// every capital sigma gives "σ"). Ill-formed UTF-8 bytes are copied through unchanged. Any thread.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// Little-endian bytes of UTF-16 units and back (clipboard memory, credential blobs). An odd last byte is
// ignored.
std::string utf16_to_le_bytes(std::u16string_view text);
std::u16string utf16_from_le_bytes(std::string_view bytes);

}  // namespace vellorand::platform
