// The platform's half of unicode_lower / unicode_upper (platform/text_encoding.h): ICU's root locale in
// text_encoding_posix.cpp, LCMapStringEx in text_encoding_win32.cpp. The shared half splits the text so
// that this one only ever sees well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vellorand::platform::detail {

enum class LetterCase { lower, upper };

// The mapped text; the text unchanged when the system cannot map it.
std::string map_well_formed_case(std::string_view text, LetterCase to);

}  // namespace vellorand::platform::detail
