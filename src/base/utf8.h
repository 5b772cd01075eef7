// Text from the operating system (arguments, environment, file names) that may not be valid UTF-8.
// Validity checks and UTF-16 conversions are platform/text_encoding.h.
#pragma once

#include <string>
#include <string_view>

namespace vellorand::utf8 {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace vellorand::utf8
