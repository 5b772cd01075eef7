// Text between the program (UTF-8) and the W functions (UTF-16 wchar_t), through text_encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorand::platform::win32 {

// UTF-8 to UTF-16; none for invalid UTF-8.
std::optional<std::wstring> wide(std::string_view text);

// UTF-16 to UTF-8, unpaired surrogates replaced (U+FFFD).
std::string narrow(std::wstring_view text);

}  // namespace vellorand::platform::win32
