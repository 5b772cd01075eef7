// UTF-8 checks for text that comes from the operating system (arguments, environment, file names).
#pragma once

#include <string>
#include <string_view>

namespace vellorand::utf8 {

bool is_valid(std::string_view bytes);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace vellorand::utf8
